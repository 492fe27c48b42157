#pragma once

#include "net/TokenStore.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zelvo {

// The signed-in session as kept in the SettingsStore: user_token, refresh_token, token_expiry,
// user_info, sign_token and login_time. All operations open the store themselves and run on the
// UI thread. It is also the token store the service client's authorization reads and renews.
class SessionStore : public TokenStore {
public:
    using Clock = std::function<qint64()>; // milliseconds since 1970-01-01 UTC

    // The clock decides expiry; tests pass their own.
    explicit SessionStore(Clock clock = {});

    // Sets user_token; refresh_token, user_info and sign_token only when given; token_expiry =
    // now + 30 days; login_time = now. Each write awaited in that order.
    QCoro::Task<void> save(QString token, std::optional<QString> refreshToken = std::nullopt,
                           std::optional<nlohmann::ordered_json> userInfo = std::nullopt,
                           std::optional<QString> signToken = std::nullopt);

    // Clears the session and yields none when it has expired; otherwise user_token (maybe none).
    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<bool> hasToken();
    QCoro::Task<bool> isExpired();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    // None when user_info is absent or not valid JSON.
    QCoro::Task<std::optional<nlohmann::ordered_json>> readUserInfo();
    QCoro::Task<std::optional<QString>> getSignToken();
    // Removes user_token, refresh_token, token_expiry, user_info and login_time; keeps sign_token.
    QCoro::Task<void> clear();

    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<std::optional<QString>> refreshToken() override;
    QCoro::Task<void> renew(QString accessToken, std::optional<QString> refreshToken) override;
    QCoro::Task<void> reject() override;

    static constexpr qint64 kSessionLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

private:
    qint64 now() const;
    Clock m_clock;
};

} // namespace zelvo
