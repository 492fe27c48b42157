#pragma once

#include "Router.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::dev {

struct ServerContext;

// What the signed-in JSON endpoints of the drive (files, recycle bin, direct links, shares) have
// in common: the sign-in check, the body, and the reading of its fields. A field that is missing
// or of the wrong type, and any FileStoreError a handler throws, end as the service's failure
// answer.
namespace route {

// kApiPrefix + path.
std::string api(const char* path);

struct Call {
    std::int64_t userId;
    const nlohmann::json& body;
    const httplib::Request& req;
    httplib::Response& res;
};

// A POST endpoint that needs a signed-in user and a JSON object body: 401 and 400 otherwise.
Router::Handler signedIn(ServerContext& ctx, std::function<void(Call)> handler);

// Refuses the request as one whose body is not what the endpoint takes.
[[noreturn]] void badBody();

// Fields of a body. Missing or mistyped: FileStoreError(kInvalid, "请求参数错误").
std::string text(const nlohmann::json& body, const char* key);
long long integer(const nlohmann::json& body, const char* key);
// A page number or size, 1 to 1,000,000.
int page(const nlohmann::json& body, const char* key);
// A non-empty array of entry ids as texts; an id that names no entry throws
// FileStoreError(kNotFound, unknown).
std::vector<std::int64_t> ids(const nlohmann::json& body, const char* key, const std::string& unknown);
std::int64_t id(const nlohmann::json& value, const std::string& unknown);

} // namespace route
} // namespace zelvo::dev
