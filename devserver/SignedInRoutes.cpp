/*
 * Wraps endpoint handlers so that they run only with a resolved user and a JSON object body, and
 * provides readers that take typed values out of that body. The readers report a bad value by
 * throwing FileStoreError, which the wrapper turns into the answer, so a handler needs no error
 * branches of its own.
 */
#include "SignedInRoutes.h"

#include "ServiceTexts.h"

#include "FileStore.h"
#include "Http.h"
#include "ServerContext.h"
#include "Tokens.h"

namespace zelvo::dev::route {

namespace {

const std::string kMsgNotSignedIn = "登录已过期，请重新登录";

} // namespace

void badBody() {
    throw FileStoreError(FileStore::kInvalid, kMsgBadBody);
}

std::string api(const char* path) {
    return std::string(kApiPrefix) + path;
}

Router::Handler signedIn(ServerContext& ctx, std::function<void(Call)> handler) {
    // ctx is captured by reference and must outlive the returned handler.
    return [&ctx, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const auto userId = ctx.tokens.userForRequest(req);
        if (!userId)
            return http::httpError(res, 401, kMsgNotSignedIn, "unauthorized");
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        try {
            // The Call refers to the local body and to req and res, so a handler must not keep it
            // after returning.
            handler(Call{*userId, *body, req, res});
        } catch (const FileStoreError& e) {
            http::fail(res, e.code(), e.what());
        }
    };
}

std::string text(const nlohmann::json& body, const char* key) {
    const auto value = http::stringField(body, key);
    if (!value)
        badBody();
    return *value;
}

long long integer(const nlohmann::json& body, const char* key) {
    const auto value = http::intField(body, key);
    if (!value)
        badBody();
    return *value;
}

int page(const nlohmann::json& body, const char* key) {
    const long long value = integer(body, key);
    // Checked while still 64 bits wide, so the cast below cannot overflow: 0 and 1000001 are
    // refused, 1000000 passes.
    if (value < 1 || value > 1000000)
        badBody();
    return int(value);
}

std::int64_t id(const nlohmann::json& value, const std::string& unknown) {
    if (!value.is_string())
        badBody();
    // A JSON number was refused above as a bad body; a string that does not parse gets the
    // caller's not-found message.
    const auto parsed = FileStore::parseEntryId(value.get<std::string>());
    if (!parsed)
        throw FileStoreError(FileStore::kNotFound, unknown);
    return *parsed;
}

std::vector<std::int64_t> ids(const nlohmann::json& body, const char* key, const std::string& unknown) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array() || it->empty())
        badBody();
    std::vector<std::int64_t> out;
    // One bad element throws and fails the whole list; order and duplicates are kept.
    for (const auto& value : *it)
        out.push_back(id(value, unknown));
    return out;
}

} // namespace zelvo::dev::route
