#pragma once

#include "net/HttpTypes.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QIODevice;

namespace zelvo {

// The upload engine's own HTTP client of the storage host: form-encoded requests with JSON
// answers, no authorization header and no service interceptors, 30-s silences allowed in each
// direction. Chunk bodies are streamed from a device. UI thread only.
class StorageClient {
public:
    explicit StorageClient(HttpHeaders defaultHeaders = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Each throws TransportError for a connection failure, a time-out, cancellation through the
    // token and any HTTP status outside 200-299.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<HttpResponse> postForm(QUrl url, QUrlQuery form, HttpHeaders headers,
                                       std::shared_ptr<CancelToken> cancel = {});
    // Sends `length` bytes of `body` (an open device the call takes over).
    QCoro::Task<HttpResponse> put(QUrl url, std::unique_ptr<QIODevice> body, qint64 length,
                                  HttpHeaders headers, std::shared_ptr<CancelToken> cancel = {});

    // The storage host's default headers: form-encoded requests, JSON answers.
    static HttpHeaders formDefaults();

private:
    QNetworkRequest request(const QUrl& url, const HttpHeaders& headers) const;
    QCoro::Task<HttpResponse> finish(QNetworkReply* reply, std::shared_ptr<CancelToken> cancel);

    HttpHeaders m_defaultHeaders;
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_network;
};

} // namespace zelvo
