/*
 * Wraps a single ApiClient request for the profile and hands its result back to the caller
 * unchanged.
 */
#include "account/UserService.h"

#include "net/ApiClient.h"

namespace zelvo {

UserService::UserService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult> UserService::getUserInfo() {
    co_return co_await m_client->call(QStringLiteral("/user/getUserInfo"), nullptr, FailureFamily::Account);
}

} // namespace zelvo
