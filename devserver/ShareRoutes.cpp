/*
 * Turns signed-in POST requests into ShareStore calls and wraps the results in the service
 * envelope. Each handler takes its input from the call, passes the caller's user id to the store,
 * and ends with http::ok(). There is no failure branch for the store, because its refusals are
 * FileStoreError exceptions that pass straight through the handler. The store is captured by
 * reference and must outlive the handlers kept in the router.
 */
#include "ShareRoutes.h"

#include "ServiceTexts.h"

#include "FileStore.h"
#include "Http.h"
#include "Router.h"
#include "SignedInRoutes.h"
#include "ServerContext.h"
#include "ShareStore.h"
#include "Tokens.h"

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;


ordered_json shareUrls(const Share& share, const std::string& origin) {
    return ordered_json::array({origin + "/s/" + share.code});
}

// The id goes out as a string, whereas the counters and the status stay numbers. "expireTime"
// carries the number of days; the date is in "expiredAt".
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

} // namespace

void installShareRoutes(Router& router, ServerContext& ctx, ShareStore& shares) {
    router.add("POST", route::api("/files/createShare"), route::signedIn(ctx, [&shares](route::Call c) {
                   const auto expireDays = route::integer(c.body, "expireTime");
                   const auto isPass = route::integer(c.body, "isPass");
                   // Checked here on the full value: narrowed first, a huge negative count of days
                   // could pass as a small positive one.
                   if (expireDays < 1 || expireDays > ShareStore::kPermanentDays || isPass < 0 || isPass > 2)
                       route::badBody();
                   // An empty name, an empty id list and the length of the extraction code are
                   // left to create(), which throws on them.
                   const Share share =
                       shares.create(c.userId, route::text(c.body, "name"), route::ids(c.body, "fileIds", kMsgNotFound),
                                     int(expireDays), int(isPass), route::text(c.body, "sharePass"));
                   ordered_json data;
                   data["shareUrls"] = shareUrls(share, http::originOf(c.req));
                   http::ok(c.res, "创建成功", std::move(data));
               }));

    router.add("POST", route::api("/shares/getShareList"), route::signedIn(ctx, [&shares](route::Call c) {
                   const int page = route::page(c.body, "page");
                   const int pageSize = route::page(c.body, "pageSize");
                   const auto result = shares.list(c.userId, page, pageSize);
                   // Addresses are built for each request rather than stored, so one share can be
                   // listed under different origins.
                   const std::string origin = http::originOf(c.req);
                   ordered_json list = ordered_json::array();
                   for (const auto& share : result.items)
                       list.push_back(record(share, origin));
                   ordered_json data;
                   data["list"] = std::move(list);
                   // Counts all of the user's shares, not just those on this page.
                   data["total"] = result.total;
                   http::ok(c.res, "获取成功", std::move(data));
               }));

    router.add("POST", route::api("/shares/deleteShareByIds"), route::signedIn(ctx, [&shares](route::Call c) {
                   shares.remove(c.userId, route::ids(c.body, "ids", kMsgShareNotFound));
                   http::ok(c.res, "取消成功");
               }));

    router.add("POST", route::api("/shares/deleteShareById"), route::signedIn(ctx, [&shares](route::Call c) {
                   const auto it = c.body.find("id");
                   // route::badBody() must not return here, since the next statement dereferences
                   // `it`.
                   if (it == c.body.end())
                       route::badBody();
                   shares.remove(c.userId, {route::id(*it, kMsgShareNotFound)});
                   http::ok(c.res, "取消成功");
               }));

    router.add("POST", route::api("/shares/clearInvalidShares"), route::signedIn(ctx, [&shares](route::Call c) {
                   // Finding nothing to clear is still a success, answered with count 0.
                   const int removed = shares.clearInvalid(c.userId);
                   ordered_json data;
                   data["count"] = removed;
                   http::ok(c.res, "清除成功", std::move(data));
               }));
}

} // namespace zelvo::dev
