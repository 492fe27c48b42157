#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Answer helpers shared by all route areas.
namespace zelvo::dev::http {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// The service envelope {"code","msg","data","error"}; keys in this order.
nlohmann::ordered_json envelope(int code, const std::string& msg, nlohmann::ordered_json data = nullptr,
                                nlohmann::ordered_json error = nullptr);

void sendJson(httplib::Response& res, int httpStatus, const nlohmann::ordered_json& body);

// HTTP 200 with code 0 and the data.
void ok(httplib::Response& res, const std::string& msg, nlohmann::ordered_json data = nullptr);
// HTTP 200 with a failure code: the answer a client shows as a notice.
void fail(httplib::Response& res, int code, const std::string& msg);
// A non-2xx answer with an envelope body (the client treats it as a transport failure).
void httpError(httplib::Response& res, int httpStatus, const std::string& msg, const std::string& error);

// The request body as a JSON object. An empty body counts as {}. None when the body is not a
// JSON object; the caller answers 400.
std::optional<nlohmann::json> jsonObject(const httplib::Request& req);

// A string field of a JSON object; none when absent or not a string.
std::optional<std::string> stringField(const nlohmann::json& obj, const char* key);
// An integer field; none when absent or not an integer.
std::optional<long long> intField(const nlohmann::json& obj, const char* key);

// The value of a cookie in the request's Cookie headers.
std::optional<std::string> cookie(const httplib::Request& req, const std::string& name);

// "http://<address>:<port>" the request came in on ([...] for IPv6): addresses the server hands
// out point back at the interface the client reached.
std::string originOf(const httplib::Request& req);

} // namespace zelvo::dev::http
