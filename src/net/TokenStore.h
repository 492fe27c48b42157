#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zelvo {

// Where the authorization interceptor finds the tokens it sends and keeps the ones a refresh
// brings. The account side implements it; the network layer knows nothing of how a session is
// stored.
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The access token to send; none when there is no usable session.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    virtual QCoro::Task<std::optional<QString>> refreshToken() = 0;
    // Keeps the tokens of a successful refresh; the refresh token only when the answer had one.
    virtual QCoro::Task<void> renew(QString accessToken, std::optional<QString> refreshToken) = 0;
    // The service rejected the credentials for good: forget them.
    virtual QCoro::Task<void> reject() = 0;
};

} // namespace zelvo
