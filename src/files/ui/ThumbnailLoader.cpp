/*
 * Fetches thumbnails by URL and keeps the decoded pixmaps in memory, with a disk cache behind the
 * network manager. request() answers from three containers keyed by URL, for ready, failed and
 * loading, and starts a download only for a URL in none of them. When the reply ends, its URL
 * moves from loading to one of the other two and finished(url) is emitted, after which pixmap()
 * can hand out a scaled copy.
 */
#include "files/ui/ThumbnailLoader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

namespace zelvo {

ThumbnailLoader::ThumbnailLoader(QObject* parent, const QString& cacheDir)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    auto* cache = new QNetworkDiskCache(this);
    const QString dir = cacheDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                                 QStringLiteral("/thumbnails")
                                           : cacheDir;
    QDir().mkpath(dir);
    cache->setCacheDirectory(dir);
    cache->setMaximumCacheSize(kDiskCacheBytes);
    m_network->setCache(cache);
}

ThumbnailLoader::State ThumbnailLoader::request(const QString& url) {
    if (m_images.contains(url))
        return State::Ready;
    if (m_failed.contains(url))
        return State::Failed;
    if (m_loading.contains(url))
        return State::Loading;
    m_loading.insert(url);
    QNetworkRequest request{QUrl(url)};
    // Thumbnail addresses do not change their content: the disk copy is good enough.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        m_loading.remove(url);
        QPixmap image;
        if (reply->error() != QNetworkReply::NoError || !image.loadFromData(reply->readAll())) {
            // Data that does not decode counts as a failure just like a network error. request()
            // then answers Failed for this URL without another download.
            m_failed.insert(url);
        } else {
            // A plain bound on decoded images; they are reloaded from the disk cache on demand.
            if (m_images.size() >= kMemoryEntries)
                m_images.clear();
            m_images.insert(url, image);
        }
        // Emitted last, so a listener that calls request(url) gets Ready or Failed, not Loading.
        emit finished(url);
    });
    return State::Loading;
}

QPixmap ThumbnailLoader::pixmap(const QString& url, int side) const {
    const QPixmap image = m_images.value(url);
    if (image.isNull())
        return {};
    // A 200x100 image asked for with side 100 comes out as 100x50.
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace zelvo
