#pragma once

#include "net/Interceptor.h"

#include <QString>

#include <memory>
#include <optional>

namespace zelvo {

class ApiClient;
class AsyncGate;
class TokenStore;

// Adds the session's bearer token and the client version (query parameter ver) to every
// request, and recovers from a 401 by renewing the access token once and repeating the request.
class AuthInterceptor : public Interceptor {
public:
    // Marker keys in RequestOptions::extra.
    static constexpr const char* kIsRefreshRequest = "auth.isRefresh";
    static constexpr const char* kRepeatBearer = "auth.repeatBearer";
    static constexpr const char* kRefreshPath = "/auth/refresh";

    AuthInterceptor(ApiClient* client, std::shared_ptr<TokenStore> tokens, QString version);
    ~AuthInterceptor() override;

    QCoro::Task<void> onRequest(HttpRequest& request) override;
    QCoro::Task<HttpResponse> onError(const HttpRequest& request, std::exception_ptr error) override;

    // Posts the stored refresh token to /auth/refresh and saves the token and refresh token of
    // the answer (read from the top level of its body). None on any failure.
    QCoro::Task<std::optional<QString>> refreshToken();

private:
    struct Refresh {
        std::optional<QString> token;
        // Set when the refresh failed for a reason of the network or of the answer (no answer,
        // 5xx, not JSON) rather than because the service refused the refresh token.
        std::exception_ptr networkFailure;
    };
    QCoro::Task<Refresh> refresh();
    QCoro::Task<std::optional<QString>> storedRefreshToken();

    ApiClient* m_client;
    std::shared_ptr<TokenStore> m_tokens; // may be null: no token is sent
    QString m_version;
    // Keeps a save of renewed tokens and a clear after a failed refresh from interleaving.
    std::unique_ptr<AsyncGate> m_sessionGate;
    // Successful refreshes so far; a failed refresh clears the session only if none happened
    // while it ran.
    quint64 m_renewals = 0;
};

} // namespace zelvo
