#pragma once

#include "net/ApiResult.h"
#include "net/HttpTypes.h"
#include "net/Interceptor.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace zelvo {

class PersistentCookieJar;
class TokenStore;

// The configured HTTP client of the service API. Every service call goes through one shared
// instance: base URL = service origin + "/api", JSON default headers, 30-s connect and receive
// time-outs, an overall deadline per request, and the interceptors cookies -> authorization ->
// logging. Requests may overlap;
// everything runs on the UI thread's event loop.
//
// Other clients (for example the upload engine's client of the storage host) are built from the
// same class with their own Options: another base URL and headers, and without the service's
// cookie and authorization interceptors.
class ApiClient {
public:
    struct Options {
        // Paths that are not absolute URLs are appended to this.
        QString baseUrl;
        HttpHeaders defaultHeaders;
        // Zero means no time-out. The receive time-out is the longest silence while waiting for
        // the answer (restarted by every chunk that arrives). A request without a body cannot
        // tell connecting from waiting and gets connect + receive time-out for both.
        std::chrono::milliseconds connectTimeout{30000};
        std::chrono::milliseconds receiveTimeout{30000};
        std::chrono::milliseconds sendTimeout{0};
        // The longest one request may take from sending to the last answer byte, whatever
        // trickles in meanwhile: the time-outs above only bound silences, so a peer that sends a
        // byte now and then would otherwise hold a call open without end. Longer than connect +
        // receive time-out, so that those still name an ordinary silent peer. Zero means none;
        // clients that move large bodies set their own.
        std::chrono::milliseconds requestDeadline{90000};
        // The service's cookie and authorization interceptors.
        bool serviceInterceptors = true;
        bool logging = true;
        // Where the cookie jar keeps its files; empty means the Documents folder + "/.cookies/".
        // The application passes the platform's folder (platform::cookieDir).
        QString cookieDirectory;
        // The session whose tokens are sent; null means requests go without a token.
        std::shared_ptr<TokenStore> tokenStore;
        // Sent as the query parameter ver; empty means the application's version
        // (QCoreApplication::applicationVersion(), or the build's version when that is unset).
        QString version;

        // The service API's settings: ServiceConfig::apiBaseUrl() and JSON headers.
        static Options serviceDefaults();
    };

    // A body that is built inside the call, so that a failure while building it (for example
    // while encrypting a password) becomes the call's failure result too.
    using BodyBuilder = std::function<QCoro::Task<nlohmann::ordered_json>()>;

    explicit ApiClient(Options options = Options::serviceDefaults());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // The fixed shape of a service method: post the body, unpack the envelope, and turn any
    // exception into the family's failure result. Never throws. A null body sends no body.
    QCoro::Task<ApiResult> call(QString path, nlohmann::ordered_json body, FailureFamily family);
    QCoro::Task<ApiResult> callWith(QString path, BodyBuilder makeBody, FailureFamily family);

    // POST to baseUrl + path (or to path itself when it is an absolute http(s) URL) through the
    // interceptors. Throws TransportError for time-outs, the deadline, connection errors,
    // cancellation and any status outside 200-299. A null JSON body sends no body.
    QCoro::Task<HttpResponse> post(QString path, nlohmann::ordered_json body, RequestOptions options = {});
    // Any method and a raw body, for clients that send form fields or bytes.
    QCoro::Task<HttpResponse> send(QByteArray method, QString path, QByteArray body,
                                   RequestOptions options = {});
    // Runs a prepared request through the interceptors and the network. The authorization
    // interceptor uses it to repeat a request.
    QCoro::Task<HttpResponse> fetch(HttpRequest request);

    QUrl resolveUrl(const QString& path) const;
    const Options& options() const { return m_options; }
    QString version() const { return m_version; }
    // Null when the client runs without the service interceptors.
    PersistentCookieJar* cookieJar() const { return m_cookieJar.get(); }
    const std::shared_ptr<TokenStore>& tokenStore() const { return m_options.tokenStore; }

    // Appends an interceptor after the built-in ones.
    void addInterceptor(std::shared_ptr<Interceptor> interceptor);

private:
    QCoro::Task<HttpResponse> transport(const HttpRequest& request);
    HttpRequest prepare(QByteArray method, const QString& path, QByteArray body,
                        RequestOptions options) const;

    Options m_options;
    QString m_version;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<PersistentCookieJar> m_cookieJar;
    std::vector<std::shared_ptr<Interceptor>> m_interceptors;
};

} // namespace zelvo
