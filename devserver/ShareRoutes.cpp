#include "ShareRoutes.h"

#include "FileStore.h"
#include "Http.h"
#include "Router.h"
#include "ServerContext.h"
#include "ShareStore.h"
#include "Tokens.h"

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::string kMsgBadBody = "请求参数错误";
const std::string kMsgNotSignedIn = "登录已过期，请重新登录";
const std::string kMsgNotFound = "文件不存在";
const std::string kMsgShareNotFound = "分享不存在";

std::string api(const char* path) {
    return std::string(kApiPrefix) + path;
}

std::string originOf(const httplib::Request& req) {
    const std::string& host = req.local_addr;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(req.local_port);
}

ordered_json shareUrls(const Share& share, const std::string& origin) {
    return ordered_json::array({origin + "/s/" + share.code});
}

ordered_json record(const Share& s, const std::string& origin) {
    ordered_json r;
    r["ID"] = std::to_string(s.id);
    r["name"] = s.name;
    r["CreatedAt"] = s.createdAt;
    r["shareCode"] = s.code;
    r["sharePass"] = s.pass;
    r["shareUrls"] = shareUrls(s, origin);
    r["isPass"] = s.isPass;
    r["expireTime"] = s.expireDays;
    r["sharePreviews"] = s.previews;
    r["shareTransfers"] = s.transfers;
    r["shareDowns"] = s.downs;
    r["expiredAt"] = s.expiredAt;
    r["status"] = s.status;
    return r;
}

[[noreturn]] void badBody() {
    throw FileStoreError(FileStore::kInvalid, kMsgBadBody);
}

std::string text(const json& body, const char* key) {
    const auto value = http::stringField(body, key);
    if (!value)
        badBody();
    return *value;
}

long long integer(const json& body, const char* key) {
    const auto value = http::intField(body, key);
    if (!value)
        badBody();
    return *value;
}

int pageField(const json& body, const char* key) {
    const long long value = integer(body, key);
    if (value < 1 || value > 1000000)
        badBody();
    return int(value);
}

std::int64_t idOf(const json& value, const std::string& unknown) {
    if (!value.is_string())
        badBody();
    const auto id = FileStore::parseEntryId(value.get<std::string>());
    if (!id)
        throw FileStoreError(FileStore::kNotFound, unknown);
    return *id;
}

std::vector<std::int64_t> idList(const json& body, const char* key, const std::string& unknown) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array() || it->empty())
        badBody();
    std::vector<std::int64_t> ids;
    for (const auto& value : *it)
        ids.push_back(idOf(value, unknown));
    return ids;
}

struct Call {
    std::int64_t userId;
    const json& body;
    const httplib::Request& req;
    httplib::Response& res;
};

Router::Handler signedIn(ServerContext& ctx, std::function<void(Call)> handler) {
    return [&ctx, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const auto userId = ctx.tokens.userForRequest(req);
        if (!userId)
            return http::httpError(res, 401, kMsgNotSignedIn, "unauthorized");
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        try {
            handler(Call{*userId, *body, req, res});
        } catch (const FileStoreError& e) {
            http::fail(res, e.code(), e.what());
        }
    };
}

} // namespace

void installShareRoutes(Router& router, ServerContext& ctx, ShareStore& shares) {
    router.add("POST", api("/files/createShare"), signedIn(ctx, [&shares](Call c) {
                   const auto expireDays = integer(c.body, "expireTime");
                   const auto isPass = integer(c.body, "isPass");
                   // Checked here on the full value: narrowed first, a huge negative count of days
                   // could pass as a small positive one.
                   if (expireDays < 1 || expireDays > ShareStore::kPermanentDays || isPass < 0 || isPass > 2)
                       badBody();
                   const Share share =
                       shares.create(c.userId, text(c.body, "name"), idList(c.body, "fileIds", kMsgNotFound),
                                     int(expireDays), int(isPass), text(c.body, "sharePass"));
                   ordered_json data;
                   data["shareUrls"] = shareUrls(share, originOf(c.req));
                   http::ok(c.res, "创建成功", std::move(data));
               }));

    router.add("POST", api("/shares/getShareList"), signedIn(ctx, [&shares](Call c) {
                   const int page = pageField(c.body, "page");
                   const int pageSize = pageField(c.body, "pageSize");
                   const auto result = shares.list(c.userId, page, pageSize);
                   const std::string origin = originOf(c.req);
                   ordered_json list = ordered_json::array();
                   for (const auto& share : result.items)
                       list.push_back(record(share, origin));
                   ordered_json data;
                   data["list"] = std::move(list);
                   data["total"] = result.total;
                   http::ok(c.res, "获取成功", std::move(data));
               }));

    router.add("POST", api("/shares/deleteShareByIds"), signedIn(ctx, [&shares](Call c) {
                   shares.remove(c.userId, idList(c.body, "ids", kMsgShareNotFound));
                   http::ok(c.res, "取消成功");
               }));

    router.add("POST", api("/shares/deleteShareById"), signedIn(ctx, [&shares](Call c) {
                   const auto it = c.body.find("id");
                   if (it == c.body.end())
                       badBody();
                   shares.remove(c.userId, {idOf(*it, kMsgShareNotFound)});
                   http::ok(c.res, "取消成功");
               }));

    router.add("POST", api("/shares/clearInvalidShares"), signedIn(ctx, [&shares](Call c) {
                   const int removed = shares.clearInvalid(c.userId);
                   ordered_json data;
                   data["count"] = removed;
                   http::ok(c.res, "清除成功", std::move(data));
               }));
}

} // namespace zelvo::dev
