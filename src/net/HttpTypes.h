#pragma once

#include "net/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zelvo {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Header lists compare names without regard to case, as HTTP does.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, const QByteArray& name);
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value);
void removeHeader(HttpHeaders& headers, const QByteArray& name);

// Per-call options of ApiClient::post/request. Anything set here wins over the client's defaults.
struct RequestOptions {
    HttpHeaders headers;
    std::optional<QByteArray> contentType;
    std::shared_ptr<CancelToken> cancelToken;
    // Markers for the interceptors (for example that a request is the token refresh itself).
    QVariantMap extra;
};

// One request as the interceptors see it. The before-request hooks may change anything here.
struct HttpRequest {
    QByteArray method = "POST";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    RequestOptions options;

    std::optional<QByteArray> header(const QByteArray& name) const { return findHeader(headers, name); }
    void setHeader(const QByteArray& name, const QByteArray& value) {
        zelvo::setHeader(headers, name, value);
    }
    void removeHeader(const QByteArray& name) { zelvo::removeHeader(headers, name); }
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    // Repeated headers are joined as QtNetwork joins them (Set-Cookie values with "\n").
    HttpHeaders headers;
    QUrl url;
    // Set when this is the answer to a request repeated after a token refresh.
    bool repeatedAfterRefresh = false;

    std::optional<QByteArray> header(const QByteArray& name) const { return findHeader(headers, name); }
};

// Every failure of the HTTP exchange itself: time-outs, the overall deadline, connection errors,
// cancellation, and answers whose status lies outside 200-299 (those carry the answer).
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        ConnectTimeout,
        SendTimeout,
        ReceiveTimeout,
        Deadline,
        Connection,
        HttpStatus,
        Cancelled,
    };

    TransportError(Kind kind, const QString& detail, std::optional<HttpResponse> response = std::nullopt);

    Kind kind() const { return m_kind; }
    // The HTTP status of the answer, or 0 when there was none.
    int httpStatus() const { return m_response ? m_response->status : 0; }
    const std::optional<HttpResponse>& response() const { return m_response; }

private:
    Kind m_kind;
    std::optional<HttpResponse> m_response;
};

// A copy of the TransportError held by error, or none when it holds another exception.
std::optional<TransportError> asTransportError(const std::exception_ptr& error);

} // namespace zelvo
