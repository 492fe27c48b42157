#pragma once

#include <functional>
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
    std::string dataDir;                 // the server's state folder (file content goes below it)
    std::function<std::string()> origin; // "http://127.0.0.1:PORT" once started, for addresses in answers
    int threadNiceness = 0;              // of the threads that do the server's work (DevServerOptions)
    // Waits out the delay of a fault injected under this key, if any (a test holds a route in the
    // middle of its work this way); false when the server stopped meanwhile.
    std::function<bool(const std::string& key)> faultPoint = [](const std::string&) { return true; };
};

// Prefix of the service's API on this server.
inline constexpr const char* kApiPrefix = "/api";

} // namespace zelvo::dev
