#include "update/InstallerDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zelvo {

InstallerDownload::InstallerDownload(QObject* parent)
    : QObject(parent), m_network(std::make_unique<QNetworkAccessManager>()) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_error = QStringLiteral("the download took too long");
        if (m_reply)
            m_reply->abort();
    });
}

InstallerDownload::~InstallerDownload() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply.data();
    }
    // An unfinished QSaveFile removes its temporary file when destroyed.
}

void InstallerDownload::start(const QUrl& url, const QString& targetPath) {
    m_file = std::make_unique<QSaveFile>(targetPath);
    // Unbuffered, so that a full disk fails the write that hit it rather than a later flush.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_error = m_file->errorString();
        m_file.reset();
        m_done = true;
        // Reported from the event loop, as every other end, so that a caller connects first.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(Outcome::Failed); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kIdleTimeout).count()));
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &InstallerDownload::take);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (total > 0 && status == 200 && !m_writeFailed)
            emit progress(qBound(0.0, double(received) / double(total), 1.0));
    });
    connect(m_reply, &QNetworkReply::finished, this, &InstallerDownload::end);
    m_deadline.start(kDeadline);
}

void InstallerDownload::take() {
    if (!m_reply || m_writeFailed)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of an error answer is not the installer.
    if (status != 200) {
        m_reply->readAll();
        return;
    }
    const QByteArray chunk = m_reply->readAll();
    if (m_file->write(chunk) != chunk.size()) {
        // A full disk: nothing more is taken, and the temporary file goes when the reply ends.
        m_writeFailed = true;
        m_error = QStringLiteral("the installer could not be written: ") + m_file->errorString();
        m_reply->abort();
        return;
    }
    m_written += chunk.size();
}

void InstallerDownload::end() {
    if (m_done)
        return;
    m_deadline.stop();
    take();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (status == 404) {
        m_file.reset();
        m_done = true;
        emit finished(Outcome::NotFound);
        return;
    }
    if (m_writeFailed)
        return fail(m_error);
    if (error != QNetworkReply::NoError && (status == 0 || status == 200))
        return fail(m_error.isEmpty() ? reply->errorString() : m_error);
    if (status != 200)
        return fail(QStringLiteral("HTTP %1").arg(status));
    // QtNetwork reports a body that ends before its announced length as an error on most paths;
    // the count is checked as well, since a short installer must never be renamed into place.
    if (announced.isValid() && announced.toLongLong() != m_written)
        return fail(QStringLiteral("%1 of %2 bytes arrived").arg(m_written).arg(announced.toLongLong()));
    if (!m_file->commit())
        return fail(m_file->errorString());
    m_file.reset();
    m_done = true;
    emit finished(Outcome::Complete);
}

void InstallerDownload::fail(const QString& why) {
    m_error = why;
    // A QSaveFile that is not committed removes its temporary file.
    m_file.reset();
    m_done = true;
    emit finished(Outcome::Failed);
}

} // namespace zelvo

#include "moc_InstallerDownload.cpp"
