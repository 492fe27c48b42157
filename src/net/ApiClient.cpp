/*
 * Sends HTTP requests and turns their outcome into a response, an exception or an ApiResult.
 * call() and callWith() wrap post(); post() and send() build an HttpRequest with prepare() and
 * pass it to fetch(), which runs the interceptors around transport(). transport() does one network
 * exchange and reports failures as TransportError, while a ReplyWatchdog bounds its time and a
 * ReplyGuard releases the reply. The interceptor list is shared by all requests and is walked in
 * the same order before and after the exchange.
 */
#include "net/ApiClient.h"

#include "base/BuildConfig.h"
#include "net/AuthInterceptor.h"
#include "net/CookieInterceptor.h"
#include "net/LoggingInterceptor.h"
#include "net/PersistentCookieJar.h"
#include "net/ServiceConfig.h"
#include "net/TokenStore.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace zelvo {

ApiClient::Options ApiClient::Options::serviceDefaults() {
    Options options;
    options.baseUrl = ServiceConfig::apiBaseUrl();
    options.defaultHeaders = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    return options;
}

ApiClient::ApiClient(Options options)
    : m_options(std::move(options)), m_network(std::make_unique<QNetworkAccessManager>()) {
    m_version = m_options.version;
    if (m_version.isEmpty())
        m_version = QCoreApplication::applicationVersion();
    if (m_version.isEmpty())
        m_version = QString::fromUtf8(build::kVersion);

    // Redirects keep QtNetwork's safe default; its own cookie jar is bypassed per request
    // (see transport) so that only our persistent jar sends and stores cookies.
    m_network->setAutoDeleteReplies(false);

    // The order of insertion is the order of the calls in fetch(): cookies, authorization,
    // logging, then whatever addInterceptor() appends. AuthInterceptor gets this client's address,
    // which cannot change because the client can be neither copied nor moved.
    if (m_options.serviceInterceptors) {
        QString cookieDirectory = m_options.cookieDirectory;
        if (cookieDirectory.isEmpty())
            cookieDirectory = PersistentCookieJar::defaultDirectory();
        m_cookieJar = std::make_shared<PersistentCookieJar>(cookieDirectory);
        m_interceptors.push_back(std::make_shared<CookieInterceptor>(m_cookieJar));
        m_interceptors.push_back(std::make_shared<AuthInterceptor>(this, m_options.tokenStore, m_version));
    }
    if (m_options.logging)
        m_interceptors.push_back(std::make_shared<LoggingInterceptor>());
}

ApiClient::~ApiClient() = default;

void ApiClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
    m_interceptors.push_back(std::move(interceptor));
}

QUrl ApiClient::resolveUrl(const QString& path) const {
    const QUrl candidate(path);
    if (candidate.isValid() && !candidate.isRelative() &&
        (candidate.scheme() == QLatin1String("http") || candidate.scheme() == QLatin1String("https")))
        return candidate;
    // Plain concatenation, with no slash added: a base ending in "/api" gives "/api/list" for
    // "/list" but "/apilist" for "list".
    return QUrl(m_options.baseUrl + path);
}

HttpRequest ApiClient::prepare(QByteArray method, const QString& path, QByteArray body,
                               RequestOptions options) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = resolveUrl(path);
    request.headers = m_options.defaultHeaders;
    if (options.contentType)
        request.setHeader("Content-Type", *options.contentType);
    for (const auto& [name, value] : options.headers)
        request.setHeader(name, value);
    request.body = std::move(body);
    request.options = std::move(options);
    return request;
}

QCoro::Task<ApiResult> ApiClient::call(QString path, nlohmann::ordered_json body, FailureFamily family) {
    std::exception_ptr error;
    try {
        const HttpResponse response = co_await post(path, std::move(body));
        // Inside the try as well: an answer that is not JSON or has a mistyped envelope field
        // throws here and becomes a failure result, as a network error does.
        co_return toResult(response);
    } catch (...) {
        error = std::current_exception();
    }
    co_return failureResult(family, error);
}

QCoro::Task<ApiResult> ApiClient::callWith(QString path, BodyBuilder makeBody, FailureFamily family) {
    std::exception_ptr error;
    try {
        nlohmann::ordered_json body = co_await makeBody();
        const HttpResponse response = co_await post(path, std::move(body));
        co_return toResult(response);
    } catch (...) {
        error = std::current_exception();
    }
    co_return failureResult(family, error);
}

QCoro::Task<HttpResponse> ApiClient::post(QString path, nlohmann::ordered_json body, RequestOptions options) {
    QByteArray bytes;
    // Only a null value leaves bytes empty; an empty object is dumped as "{}" and counts as a
    // body, which decides the watchdog's first phase in transport(). dump() throws on strings that
    // are not valid UTF-8.
    if (!body.is_null())
        bytes = QByteArray::fromStdString(body.dump());
    co_return co_await fetch(prepare("POST", path, std::move(bytes), std::move(options)));
}

QCoro::Task<HttpResponse> ApiClient::send(QByteArray method, QString path, QByteArray body,
                                          RequestOptions options) {
    co_return co_await fetch(prepare(std::move(method), path, std::move(body), std::move(options)));
}

QCoro::Task<HttpResponse> ApiClient::fetch(HttpRequest request) {
    // An exception thrown here leaves fetch() at once: the request is not sent and no interceptor
    // gets onResponse() or onError() for it.
    for (const auto& interceptor : m_interceptors)
        co_await interceptor->onRequest(request);

    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
        response = co_await transport(request);
    } catch (...) {
        // Kept for later, since co_await is not allowed inside a catch block and onError() has to
        // be awaited.
        error = std::current_exception();
    }

    // Every interceptor sees the outcome; one that recovers from a failure hands the following
    // ones an answer instead.
    for (const auto& interceptor : m_interceptors) {
        // On entry either response or error is set, not both, and each round keeps it so. Say the
        // exchange fails with status 500: if the first onError() throws, error becomes what it
        // threw; if the second returns an answer, response is set and error cleared; the third
        // interceptor then gets onResponse().
        try {
            if (response)
                response = co_await interceptor->onResponse(request, std::move(*response));
            else
                response = co_await interceptor->onError(request, error);
            error = nullptr;
        } catch (...) {
            // onResponse() was handed the contents of response, so the leftover must go, or the
            // next interceptor would be given it as a success.
            response.reset();
            error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*response);
}

namespace {

// Arms the connect, send and receive time-outs and the overall deadline of one reply. QtNetwork has no separate connect
// time-out and no signal for an established connection, so the phases are told apart by the
// reply's signals: until the first body bytes go out the connect time-out runs; while the body
// is sent the send time-out (if any) runs; from then on every answer chunk restarts the receive
// time-out. A request without a body gives no sign between connecting and the first answer
// bytes, so it waits connect + receive time-out for both together.
class ReplyWatchdog {
public:
    ReplyWatchdog(QNetworkReply* reply, const ApiClient::Options& options, bool hasBody)
        : m_reply(reply), m_options(options) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Recorded before abort(), because abort() emits finished and may resume the coroutine
            // that reads expired().
            m_expired = m_phase;
            if (m_reply)
                m_reply->abort();
        });
        m_connections = {
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                             [this](qint64 sent, qint64 total) {
                                 // Zero bytes sent says nothing about the connection, and a late
                                 // upload report must not move the phase back from Receiving. With
                                 // a body of 1000 bytes, 400 sent enters Sending and 1000 sent
                                 // enters Receiving.
                                 if (m_phase == Phase::Receiving || sent <= 0)
                                     return;
                                 // The whole body is out: from now on we wait for the answer.
                                 enter(total > 0 && sent >= total ? Phase::Receiving : Phase::Sending);
                             }),
            QObject::connect(reply, &QNetworkReply::requestSent, reply, [this] { enter(Phase::Receiving); }),
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                             [this] { enter(Phase::Receiving); }),
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                             [this](qint64, qint64) { enter(Phase::Receiving); }),
            QObject::connect(reply, &QNetworkReply::finished, reply, [this] { m_timer.stop(); }),
        };
        // With the default limits a request with a body gets 30000 ms to send its first bytes, and
        // one without gets 30000 + 30000 = 60000 ms, until one of the signals above moves the
        // phase on.
        enter(hasBody ? Phase::Connecting : Phase::ConnectingOrWaiting);

        // One timer for the whole exchange that nothing restarts.
        if (options.requestDeadline.count() > 0) {
            m_deadline.setSingleShot(true);
            QObject::connect(&m_deadline, &QTimer::timeout, [this] {
                m_deadlinePassed = true;
                m_timer.stop();
                if (m_reply)
                    m_reply->abort();
            });
            m_connections.push_back(
                QObject::connect(reply, &QNetworkReply::finished, reply, [this] { m_deadline.stop(); }));
            // With the default of 90000 ms, an answer that brings one chunk every 20000 ms keeps
            // renewing the receive time-out but is still aborted once 90000 ms are over.
            m_deadline.start(options.requestDeadline);
        }
    }

    // The reply outlives the watchdog until its deferred deletion, and its connections capture
    // this; without the disconnect a late signal would run on a destroyed object.
    ~ReplyWatchdog() {
        for (const auto& connection : m_connections)
            QObject::disconnect(connection);
    }

    enum class Phase { None, Connecting, ConnectingOrWaiting, Sending, Receiving };
    Phase expired() const { return m_expired; }
    bool deadlinePassed() const { return m_deadlinePassed; }

private:
    void enter(Phase phase) {
        // Entering the same phase again starts its timer anew, which is how each upload report or
        // answer chunk renews the time-out.
        m_phase = phase;
        std::chrono::milliseconds limit{0};
        switch (phase) {
        case Phase::Connecting:
            limit = m_options.connectTimeout;
            break;
        case Phase::ConnectingOrWaiting:
            // Zero (no time-out) on either side means no time-out for the whole wait.
            if (m_options.connectTimeout.count() > 0 && m_options.receiveTimeout.count() > 0)
                limit = m_options.connectTimeout + m_options.receiveTimeout;
            break;
        case Phase::Sending:
            limit = m_options.sendTimeout;
            break;
        case Phase::Receiving:
            limit = m_options.receiveTimeout;
            break;
        case Phase::None:
            break;
        }
        // A limit of zero has to stop the timer of the phase before. Otherwise, with sendTimeout
        // at 0, the connect time-out would go on running during a long upload.
        if (limit.count() > 0)
            m_timer.start(limit);
        else
            m_timer.stop();
    }

    QPointer<QNetworkReply> m_reply;
    const ApiClient::Options& m_options;
    QTimer m_timer;
    QTimer m_deadline;
    std::vector<QMetaObject::Connection> m_connections;
    Phase m_phase = Phase::None;
    Phase m_expired = Phase::None;
    bool m_deadlinePassed = false;
};

// Hands the reply back to the event loop for deletion; a QPointer, because a client destroyed
// with requests in flight takes its replies with it.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply) : m_reply(reply) {}
    // The manager is told not to delete replies by itself, so they are released here. Deletion is
    // deferred because the coroutine may be running inside the reply's own finished signal.
    ~ReplyGuard() {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

QString errorName(QNetworkReply::NetworkError error) {
    // The enum name rather than errorString(): the latter quotes the whole URL, query included.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QString::number(int(error));
}

} // namespace

QCoro::Task<HttpResponse> ApiClient::transport(const HttpRequest& request) {
    // Checked before anything is sent: a token cancelled earlier has already emitted its signal,
    // so the connection made below would miss it.
    const auto& cancelToken = request.options.cancelToken;
    if (cancelToken && cancelToken->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancelToken->reason());

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    // The guard is declared before the watchdog, so the watchdog is destroyed first and
    // disconnects before the reply is given up for deletion.
    ReplyGuard reply(m_network->sendCustomRequest(networkRequest, request.method, request.body));
    ReplyWatchdog watchdog(reply.get(), m_options, !request.body.isEmpty());
    bool cancelled = false;
    QMetaObject::Connection cancelConnection;
    if (cancelToken) {
        cancelConnection = QObject::connect(cancelToken.get(), &CancelToken::cancelled, reply.get(),
                                            [&cancelled, replyPtr = reply.get()] {
                                                cancelled = true;
                                                replyPtr->abort();
                                            });
    }

    co_await reply.get();
    // The slot writes to the local cancelled, and the reply, its context object, can live on after
    // this coroutine ends, so the connection has to go now.
    QObject::disconnect(cancelConnection);

    // The order of the checks names the cause. An aborted reply carries a network error too, so
    // cancellation, the deadline and the phase time-outs are tested before the reply itself;
    // otherwise an abort before any answer would be reported as Connection.
    if (cancelled)
        throw TransportError(TransportError::Kind::Cancelled, cancelToken->reason());
    if (watchdog.deadlinePassed())
        throw TransportError(TransportError::Kind::Deadline, {});
    switch (watchdog.expired()) {
    case ReplyWatchdog::Phase::Connecting:
        throw TransportError(TransportError::Kind::ConnectTimeout, {});
    case ReplyWatchdog::Phase::Sending:
        throw TransportError(TransportError::Kind::SendTimeout, {});
    case ReplyWatchdog::Phase::ConnectingOrWaiting:
    case ReplyWatchdog::Phase::Receiving:
        throw TransportError(TransportError::Kind::ReceiveTimeout, {});
    case ReplyWatchdog::Phase::None:
        break;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw TransportError(TransportError::Kind::Connection, errorName(reply->error()));

    HttpResponse response;
    response.status = status.toInt();
    response.url = reply->url();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    // Tested before the reply's error, because Qt sets one for statuses such as 404 as well, and a
    // 404 would then be reported as Connection. The response travels inside the exception, so its
    // body is not lost.
    if (response.status < 200 || response.status > 299)
        throw TransportError(TransportError::Kind::HttpStatus, QString::number(response.status),
                             std::move(response));
    // A 2xx status whose body broke off is still a transport failure.
    if (reply->error() != QNetworkReply::NoError)
        throw TransportError(TransportError::Kind::Connection, errorName(reply->error()));
    co_return response;
}

} // namespace zelvo
