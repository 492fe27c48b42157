#pragma once

namespace zelvo::dev {

class Router;
class ShareStore;
struct ServerContext;

// The share endpoints under "/api", all for a signed-in user (401 otherwise):
// "/files/createShare", "/shares/getShareList", "/shares/deleteShareByIds",
// "/shares/deleteShareById", "/shares/clearInvalidShares".
void installShareRoutes(Router& router, ServerContext& ctx, ShareStore& shares);

} // namespace zelvo::dev
