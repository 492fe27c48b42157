/*
 * Serves thumbnails by address from memory, then disk, then network. request() reports the state
 * and starts what is needed; finished() follows only a download, whether it worked or failed.
 * Views then ask pixmap(), which reads memory alone. An address is in m_loading while its reply is
 * due, and moves to m_images or m_failed before the signal.
 */
#include "widgets/ThumbnailLoader.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <memory>

namespace zelvo {

ThumbnailLoader::ThumbnailLoader(QObject* parent, const QString& cacheDir)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_disk(new QNetworkDiskCache(this)) {
    QNetworkDiskCache* cache = m_disk;
    const QString dir = cacheDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                                 QStringLiteral("/thumbnails")
                                           : cacheDir;
    QDir().mkpath(dir);
    cache->setCacheDirectory(dir);
    cache->setMaximumCacheSize(kDiskCacheBytes);
    // Not handed to the network manager: the service sends thumbnails without cache headers, so
    // the loader keeps them on disk itself, for a month.
}

bool ThumbnailLoader::loadFromDisk(const QString& url) {
    // The caller owns the device that data() returns; null means the address isn't cached.
    std::unique_ptr<QIODevice> cached(m_disk->data(QUrl(url)));
    if (!cached)
        return false;
    QPixmap image;
    if (!image.loadFromData(cached->readAll())) {
        // An entry that can't be decoded is dropped, so request() goes on to download it again.
        m_disk->remove(QUrl(url));
        return false;
    }
    // Emptying the whole map keeps it at 500 images or fewer. An address once Ready may thus
    // vanish, so request() should come before pixmap() at each use.
    if (m_images.size() >= kMemoryEntries)
        m_images.clear();
    m_images.insert(url, image);
    return true;
}

void ThumbnailLoader::keepOnDisk(const QString& url, const QByteArray& bytes) {
    QNetworkCacheMetaData meta;
    meta.setUrl(QUrl(url));
    meta.setSaveToDisk(true);
    meta.setLastModified(QDateTime::currentDateTimeUtc());
    meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    QIODevice* out = m_disk->prepare(meta);
    // No device means the image isn't kept on disk; it still goes into memory.
    if (!out)
        return;
    out->write(bytes);
    // Completes the entry and hands the device back to the cache, which deletes it.
    m_disk->insert(out);
}

ThumbnailLoader::State ThumbnailLoader::request(const QString& url) {
    if (m_images.contains(url))
        return State::Ready;
    // A failed address is remembered for the loader's lifetime and isn't requested again.
    if (m_failed.contains(url))
        return State::Failed;
    if (m_loading.contains(url))
        return State::Loading;
    if (loadFromDisk(url))
        return State::Ready;
    m_loading.insert(url);
    QNetworkRequest request{QUrl(url)};
    // A download that stalls for 30 seconds ends with an error and so counts as failed.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        // Done before finished() is emitted, so a slot that calls request() again gets the outcome
        // and not Loading.
        m_loading.remove(url);
        QPixmap image;
        const QByteArray bytes = reply->readAll();
        if (reply->error() != QNetworkReply::NoError || !image.loadFromData(bytes)) {
            m_failed.insert(url);
        } else {
            // Thumbnail addresses never change their content: the disk copy stays good.
            keepOnDisk(url, bytes);
            // A plain bound on decoded images; they are reloaded from the disk cache on demand.
            if (m_images.size() >= kMemoryEntries)
                m_images.clear();
            m_images.insert(url, image);
        }
        emit finished(url);
    });
    return State::Loading;
}

QPixmap ThumbnailLoader::pixmap(const QString& url, int side) const {
    const QPixmap image = m_images.value(url);
    if (image.isNull())
        return {};
    // An image of 200 x 100 with side 40 becomes 40 x 20. Smaller images are enlarged.
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace zelvo

#include "moc_ThumbnailLoader.cpp"
