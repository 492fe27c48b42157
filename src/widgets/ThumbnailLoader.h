#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

class QNetworkAccessManager;
class QNetworkDiskCache;

namespace zelvo {

// Loads the small preview images of listing rows. Answers go through a disk cache in the
// application's cache folder, so that a folder seen before shows its thumbnails without the
// network; decoded images stay in a small memory cache for painting.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    // cacheDir empty: "<cache location>/thumbnails".
    explicit ThumbnailLoader(QObject* parent = nullptr, const QString& cacheDir = {});

    // The state of the address; a first call starts the download.
    State request(const QString& url);
    // The image when Ready, scaled to fit (contain) side x side.
    QPixmap pixmap(const QString& url, int side) const;

    static constexpr qint64 kDiskCacheBytes = 50 * 1024 * 1024;
    static constexpr int kMemoryEntries = 500;

signals:
    void finished(const QString& url);

private:
    bool loadFromDisk(const QString& url);
    void keepOnDisk(const QString& url, const QByteArray& bytes);

    QNetworkAccessManager* m_network;
    QNetworkDiskCache* m_disk;
    QHash<QString, QPixmap> m_images;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
};

} // namespace zelvo
