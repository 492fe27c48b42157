/*
 * Builds the JSON answers of the dev server and reads typed values out of its requests. Replies
 * from ok(), fail() and httpError() are wrapped by envelope() and written by sendJson(). The
 * readers return none for absent or unusable input, leaving the caller to choose the reply. No
 * state is kept between calls.
 */
#include "Http.h"

namespace zelvo::dev::http {

nlohmann::ordered_json envelope(int code, const std::string& msg, nlohmann::ordered_json data,
                                nlohmann::ordered_json error) {
    nlohmann::ordered_json body;
    body["code"] = code;
    body["msg"] = msg;
    body["data"] = std::move(data);
    body["error"] = std::move(error);
    return body;
}

void sendJson(httplib::Response& res, int httpStatus, const nlohmann::ordered_json& body) {
    res.status = httpStatus;
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw on such a
    // string.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJsonType);
}

void ok(httplib::Response& res, const std::string& msg, nlohmann::ordered_json data) {
    sendJson(res, 200, envelope(0, msg, std::move(data)));
}

void fail(httplib::Response& res, int code, const std::string& msg) {
    // A refusal still travels as HTTP 200, so clients must check the code in the body.
    sendJson(res, 200, envelope(code, msg));
}

void httpError(httplib::Response& res, int httpStatus, const std::string& msg, const std::string& error) {
    sendJson(res, httpStatus, envelope(httpStatus, msg, nullptr, error));
}

std::optional<nlohmann::json> jsonObject(const httplib::Request& req) {
    const auto first = req.body.find_first_not_of(" \t\r\n");
    // A blank body counts as {}, so requests without parameters need no special case.
    if (first == std::string::npos)
        return nlohmann::json::object();
    // With exceptions off, malformed text yields a discarded value, checked below.
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<std::string> stringField(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<long long> intField(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    // 5 passes, but 5.0 and "5" give none.
    if (it == obj.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

std::optional<std::string> cookie(const httplib::Request& req, const std::string& name) {
    const std::size_t count = req.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        std::size_t pos = 0;
        while (pos < header.size()) {
            std::size_t end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            std::string pair = header.substr(pos, end - pos);
            const auto start = pair.find_first_not_of(' ');
            pair = start == std::string::npos ? "" : pair.substr(start);
            const auto eq = pair.find('=');
            // Splits at the first '=' only: in "a=1; sid=x=y", sid gives "x=y". The first match
            // wins.
            if (eq != std::string::npos && pair.substr(0, eq) == name)
                return pair.substr(eq + 1);
            pos = end + 1;
        }
    }
    return std::nullopt;
}

std::string originOf(const httplib::Request& req) {
    const std::string& host = req.local_addr;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(req.local_port);
}

} // namespace zelvo::dev::http
