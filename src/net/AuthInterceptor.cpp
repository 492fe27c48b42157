#include "net/AuthInterceptor.h"

#include "base/AsyncGate.h"
#include "net/ApiClient.h"
#include "net/TokenStore.h"

#include <QDebug>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace zelvo {

namespace {

QByteArray bearer(const QString& token) {
    return "Bearer " + token.toUtf8();
}

} // namespace

AuthInterceptor::AuthInterceptor(ApiClient* client, std::shared_ptr<TokenStore> tokens, QString version)
    : m_client(client), m_tokens(std::move(tokens)), m_version(std::move(version)),
      m_sessionGate(std::make_unique<AsyncGate>()) {}

AuthInterceptor::~AuthInterceptor() = default;

QCoro::Task<void> AuthInterceptor::onRequest(HttpRequest& request) {
    const QVariant repeatBearer = request.options.extra.value(kRepeatBearer);
    if (repeatBearer.isValid()) {
        // A repeat after a refresh carries the token that refresh obtained, even if another
        // refresh running at the same time has stored a different one meanwhile.
        request.setHeader("Authorization", bearer(repeatBearer.toString()));
    } else {
        // The store clears a session itself when its local expiry has passed. No co_await inside
        // ?: here: with g++ 12 the awaited token was released twice (ASan: the stored token
        // freed while the settings still held it).
        std::optional<QString> token;
        if (m_tokens)
            token = co_await m_tokens->accessToken();
        if (token && !token->isEmpty())
            request.setHeader("Authorization", bearer(*token));
        else
            request.removeHeader("Authorization");
    }

    QUrlQuery query(request.url);
    query.removeAllQueryItems(QStringLiteral("ver"));
    query.addQueryItem(QStringLiteral("ver"), m_version);
    request.url.setQuery(query);
}

QCoro::Task<HttpResponse> AuthInterceptor::onError(const HttpRequest& request, std::exception_ptr error) {
    const auto failure = asTransportError(error);
    const bool isRefresh = request.options.extra.value(kIsRefreshRequest).toBool();
    const bool isRepeat = request.options.extra.contains(kRepeatBearer);
    if (!failure || failure->httpStatus() != 401 || isRefresh || isRepeat)
        std::rethrow_exception(error);

    // Logged here because a recovered failure never reaches the logging interceptor's onError.
    qDebug().noquote() << QStringLiteral("[api] ✗ 401 %1 %2: renewing the access token")
                              .arg(QString::fromLatin1(request.method),
                                   request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
    const quint64 renewalsBefore = m_renewals;
    const std::optional<QString> refreshBefore = co_await storedRefreshToken();
    const Refresh renewed = co_await refresh();
    const std::optional<QString>& token = renewed.token;
    if (!token && renewed.networkFailure) {
        // Nobody refused the session: it stays for a later call, and the caller learns that the
        // network failed rather than that it is signed out.
        qDebug().noquote() << "[api] token refresh failed for a network reason; the session is kept";
        std::rethrow_exception(renewed.networkFailure);
    }
    if (!token) {
        // Concurrent 401s refresh independently, and a service that rotates refresh tokens
        // refuses all but the first. Clearing then would throw away the session that the other
        // refresh has just renewed, so only a session that nobody renewed meanwhile is cleared.
        co_await m_sessionGate->enter();
        const std::optional<QString> refreshNow = co_await storedRefreshToken();
        if (m_renewals != renewalsBefore || (refreshBefore && refreshNow && *refreshNow != *refreshBefore)) {
            qDebug().noquote() << "[api] token refresh failed; the session was renewed meanwhile and is kept";
        } else {
            try {
                co_await m_tokens->reject();
            } catch (const std::exception& clearFailure) {
                qWarning().noquote() << "⚠️ session could not be cleared after a failed token refresh:"
                                     << clearFailure.what();
            }
        }
        m_sessionGate->leave();
        std::rethrow_exception(error);
    }

    // The same request once more; its answer or its failure is the outcome of the call.
    HttpRequest repeat = request;
    repeat.options.extra.insert(kRepeatBearer, *token);
    HttpResponse response = co_await m_client->fetch(std::move(repeat));
    response.repeatedAfterRefresh = true;
    co_return response;
}

QCoro::Task<std::optional<QString>> AuthInterceptor::storedRefreshToken() {
    try {
        if (m_tokens)
            co_return co_await m_tokens->refreshToken();
    } catch (const std::exception& failure) {
        qWarning().noquote() << "⚠️ settings unreadable while renewing the access token:"
                             << failure.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthInterceptor::refreshToken() {
    co_return (co_await refresh()).token;
}

QCoro::Task<AuthInterceptor::Refresh> AuthInterceptor::refresh() {
    try {
        if (!m_tokens)
            co_return Refresh{};
        const std::optional<QString> stored = co_await m_tokens->refreshToken();
        if (!stored)
            co_return Refresh{};

        RequestOptions options;
        options.extra.insert(kIsRefreshRequest, true);
        nlohmann::ordered_json body;
        body["refresh_token"] = stored->toStdString();
        const HttpResponse response =
            co_await m_client->post(QString::fromLatin1(kRefreshPath), body, options);

        // The new tokens sit at the top level of the answer body, not in the envelope's data.
        const auto answer =
            nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
        if (answer.is_discarded()) {
            // The parser's message would quote the body, which may hold tokens.
            qDebug().noquote() << "token refresh failed: the answer is not valid JSON";
            co_return Refresh{std::nullopt,
                              std::make_exception_ptr(std::runtime_error("token refresh answer is not JSON"))};
        }
        if (!answer.is_object())
            co_return Refresh{};
        const auto token = answer.find("token");
        if (token == answer.end() || !token->is_string() || token->get<std::string>().empty())
            co_return Refresh{};
        std::optional<QString> newRefresh;
        if (const auto it = answer.find("refresh_token"); it != answer.end() && it->is_string())
            newRefresh = QString::fromStdString(it->get<std::string>());

        const QString newToken = QString::fromStdString(token->get<std::string>());
        co_await m_sessionGate->enter();
        ++m_renewals;
        try {
            co_await m_tokens->renew(newToken, newRefresh);
        } catch (...) {
            m_sessionGate->leave();
            throw;
        }
        m_sessionGate->leave();
        co_return Refresh{newToken, nullptr};
    } catch (const TransportError& failure) {
        qDebug().noquote() << "token refresh failed:" << failure.what();
        // A 4xx answer is the service refusing the refresh token; everything else is the network.
        const int status = failure.httpStatus();
        if (status < 400 || status > 499)
            co_return Refresh{std::nullopt, std::current_exception()};
    } catch (const nlohmann::json::exception&) {
        qDebug().noquote() << "token refresh failed: the answer is not valid JSON";
    } catch (const std::exception& failure) {
        qDebug().noquote() << "token refresh failed:" << failure.what();
    }
    co_return Refresh{};
}

} // namespace zelvo
