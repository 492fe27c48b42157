#include "update/ReleaseCheck.h"

#include "update/ReleaseLocation.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace zelvo {

QCoro::Task<std::optional<ReleaseManifest>> ReleaseCheck::fetchManifest(QString cdnBase) {
    // A client of its own: the service's client carries sign-in headers and cookies that the CDN
    // has no business seeing.
    const auto network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(ReleaseLocation::manifestUrl(cdnBase));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // QtNetwork has no connect time-out of its own; its transfer time-out restarts with every
    // byte in either direction, which covers both the connection and the answer.
    request.setTransferTimeout(int(std::chrono::milliseconds(kIdleTimeout).count()));
    QNetworkReply* reply = network->get(request);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(kDeadline);

    co_await reply;
    deadline.stop();
    const std::unique_ptr<QNetworkReply> owned(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        qInfo().noquote() << "update check: no answer:" << reply->errorString();
        co_return std::nullopt;
    }
    if (status != 200) {
        qInfo().noquote() << QStringLiteral("检测更新失败 (HTTP %1)").arg(status);
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qInfo().noquote() << "update check: answer broke off:" << reply->errorString();
        co_return std::nullopt;
    }
    auto manifest = ReleaseManifest::parse(reply->readAll());
    if (!manifest)
        qInfo().noquote() << "update check: the manifest is not a release description";
    co_return manifest;
}

QCoro::Task<std::optional<ReleaseManifest>> ReleaseCheck::newerRelease(QString cdnBase, Version current) {
    // Started apart from the co_await (see UpdateChecker::checkForUpdate).
    QCoro::Task<std::optional<ReleaseManifest>> fetching = fetchManifest(std::move(cdnBase));
    auto manifest = co_await std::move(fetching);
    if (!manifest || !(manifest->version > current))
        co_return std::nullopt;
    co_return manifest;
}

} // namespace zelvo
