#pragma once

#include "net/HttpTypes.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace zelvo {

// A file range that cannot be read as a request body (gone, unreadable or shorter than the range).
class LocalReadError : public std::runtime_error {
public:
    LocalReadError() : std::runtime_error("local file unreadable") {}
};

// The upload engine's own HTTP client of the storage host: form-encoded requests with JSON
// answers, no authorization header and no service interceptors, 30-s silences allowed in each
// direction. Called on the UI thread only; chunk bodies travel off it.
class StorageClient {
public:
    // How chunk bodies travel: straight from the page cache to a connection of their own where the
    // address is plain http (see PlainPut), or always through QtNetwork.
    enum class BodyPath { Direct, QtNetwork };

    explicit StorageClient(HttpHeaders defaultHeaders = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(30),
                           BodyPath bodyPath = BodyPath::Direct);
    ~StorageClient();
    StorageClient(const StorageClient&) = delete;
    StorageClient& operator=(const StorageClient&) = delete;

    // Each throws TransportError for a connection failure, a time-out, cancellation through the
    // token and any HTTP status outside 200-299.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<HttpResponse> postForm(QUrl url, QUrlQuery form, HttpHeaders headers,
                                       std::shared_ptr<CancelToken> cancel = {});
    // Sends bytes [start, start + length) of the file at `path`, read from disk as they are sent.
    // The exchange runs off the UI thread: QtNetwork pulls a request body from the device's thread
    // 16 KiB at a time, which on the UI thread costs it a wake-up per 16 KiB and makes the upload
    // wait for whatever the UI is doing. Throws LocalReadError when the range cannot be read.
    QCoro::Task<HttpResponse> putFileRange(QUrl url, QString path, qint64 start, qint64 length,
                                           HttpHeaders headers, std::shared_ptr<CancelToken> cancel = {});

    // The storage host's default headers: form-encoded requests, JSON answers.
    static HttpHeaders formDefaults();

private:
    QNetworkRequest request(const QUrl& url, const HttpHeaders& headers) const;
    QCoro::Task<HttpResponse> finish(QNetworkReply* reply, std::shared_ptr<CancelToken> cancel);

    class Sending;

    HttpHeaders m_defaultHeaders;
    std::chrono::milliseconds m_timeout;
    BodyPath m_bodyPath;
    QNetworkAccessManager m_network;
    std::unique_ptr<Sending> m_sending; // started by the first putFileRange
};

} // namespace zelvo
