#include "shell/AccountScope.h"

#include "base/QueryCache.h"
#include "base/TaskPool.h"
#include "widgets/ThumbnailLoader.h"

#include <QCryptographicHash>
#include <QStandardPaths>

namespace zelvo {

AccountScope::AccountScope(QString userId)
    : m_userId(std::move(userId)), m_queryCache(std::make_shared<QueryCache>()),
      m_uploadSlots(std::make_shared<TaskPool>(1)),
      m_thumbnails(std::make_unique<ThumbnailLoader>(nullptr, thumbnailFolder(m_userId))) {}

AccountScope::~AccountScope() = default;

// Each account keeps its thumbnails in a folder of its own, so that one account's pictures are
// never shown from the cache to another. The folder is named by a digest of the id: an id comes
// from the service and never chooses a path. Not below the old shared "thumbnails" folder: a
// disk cache trims every file below its own folder.
QString AccountScope::thumbnailFolder(const QString& userId) {
    const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/accounts/") +
           QString::fromLatin1(digest) + QStringLiteral("/thumbnails");
}

} // namespace zelvo
