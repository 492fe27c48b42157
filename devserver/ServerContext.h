#pragma once

#include <string>

namespace zelvo::dev {

class Accounts;
class Console;
class Database;
class Router;
class SecretLog;
class Tokens;

// What a route area gets to install its handlers: the shared state of one server.
struct ServerContext {
    Database& db;
    const SecretLog& secrets;
    const Console& console;
    Accounts& accounts;
    Tokens& tokens;
};

// Prefix of the service's API on this server.
inline constexpr const char* kApiPrefix = "/api";

} // namespace zelvo::dev
