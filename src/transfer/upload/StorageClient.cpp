#include "transfer/upload/StorageClient.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

namespace zelvo {

StorageClient::StorageClient(HttpHeaders defaultHeaders, std::chrono::milliseconds timeout)
    : m_defaultHeaders(std::move(defaultHeaders)), m_timeout(timeout) {
}

HttpHeaders StorageClient::formDefaults() {
    return {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
}

QNetworkRequest StorageClient::request(const QUrl& url, const HttpHeaders& headers) const {
    QNetworkRequest req(url);
    // One time-out for every silence: connecting, sending and waiting for the answer.
    req.setTransferTimeout(int(m_timeout.count()));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    HttpHeaders all = m_defaultHeaders;
    for (const auto& [name, value] : headers)
        setHeader(all, name, value);
    for (const auto& [name, value] : all)
        req.setRawHeader(name, value);
    return req;
}

QCoro::Task<HttpResponse> StorageClient::get(QUrl url, HttpHeaders headers, std::shared_ptr<CancelToken> cancel) {
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    QNetworkReply* reply = m_network.get(request(url, headers));
    QCoro::Task<HttpResponse> finished = finish(reply, std::move(cancel));
    HttpResponse response = co_await std::move(finished);
    co_return response;
}

QCoro::Task<HttpResponse> StorageClient::postForm(QUrl url, QUrlQuery form, HttpHeaders headers,
                                                  std::shared_ptr<CancelToken> cancel) {
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    setHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
    const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8();
    QNetworkReply* reply = m_network.post(request(url, headers), body);
    QCoro::Task<HttpResponse> finished = finish(reply, std::move(cancel));
    HttpResponse response = co_await std::move(finished);
    co_return response;
}

QCoro::Task<HttpResponse> StorageClient::put(QUrl url, std::unique_ptr<QIODevice> body, qint64 length,
                                             HttpHeaders headers, std::shared_ptr<CancelToken> cancel) {
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    setHeader(headers, "Content-Length", QByteArray::number(length));
    QNetworkReply* reply = m_network.put(request(url, headers), body.get());
    // The device must live as long as the reply reads from it.
    body.release()->setParent(reply);
    QCoro::Task<HttpResponse> finished = finish(reply, std::move(cancel));
    HttpResponse response = co_await std::move(finished);
    co_return response;
}

QCoro::Task<HttpResponse> StorageClient::finish(QNetworkReply* reply, std::shared_ptr<CancelToken> cancel) {
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
        r->deleteLater();
    });
    QMetaObject::Connection abortOnCancel;
    if (cancel)
        abortOnCancel = QObject::connect(cancel.get(), &CancelToken::cancelled, reply, &QNetworkReply::abort);
    if (!reply->isFinished())
        co_await reply;
    QObject::disconnect(abortOnCancel);

    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.url = reply->url();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.append({name, value});

    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    const auto error = reply->error();
    if (response.status == 0 || (error != QNetworkReply::NoError && error >= QNetworkReply::ConnectionRefusedError &&
                                 error < QNetworkReply::ContentAccessDenied)) {
        const auto kind = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                              ? TransportError::Kind::ReceiveTimeout
                              : TransportError::Kind::Connection;
        throw TransportError(kind, reply->errorString());
    }
    if (response.status < 200 || response.status > 299)
        throw TransportError(TransportError::Kind::HttpStatus,
                             QStringLiteral("HTTP %1").arg(response.status), response);
    co_return response;
}

} // namespace zelvo
