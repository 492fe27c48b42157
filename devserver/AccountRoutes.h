#pragma once

namespace zelvo::dev {

class Router;
struct ServerContext;

// "/api/base/sendSms", "/api/base/register", "/api/base/resetPass", "/api/base/loginPc",
// "/api/user/getUserInfo" and "/api/auth/refresh".
void installAccountRoutes(Router& router, ServerContext& ctx);

} // namespace zelvo::dev
