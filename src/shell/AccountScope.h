#pragma once

#include <QString>

#include <memory>

namespace zelvo {

class QueryCache;
class TaskPool;
class ThumbnailLoader;

// What belongs to one signed-in account: the cached listings, the upload slot its pages share,
// and (through the main frame that owns the scope) the pages themselves. Made when the main frame
// is built for a user and dropped with it at "切换账号", so that nothing one account fetched is
// shown to the next. Process-wide services (settings, network, engines) stay in the registry.
class AccountScope {
public:
    explicit AccountScope(QString userId);
    ~AccountScope();
    AccountScope(const AccountScope&) = delete;
    AccountScope& operator=(const AccountScope&) = delete;

    const QString& userId() const { return m_userId; }
    const std::shared_ptr<QueryCache>& queryCache() const { return m_queryCache; }
    // One upload at a time passes preparation and sending.
    const std::shared_ptr<TaskPool>& uploadSlots() const { return m_uploadSlots; }
    // One loader for every list of the account: an image is asked for once whichever list shows
    // it, and a failure is remembered for the session. Its disk cache is the account's own.
    ThumbnailLoader* thumbnails() const { return m_thumbnails.get(); }

    // "<cache>/accounts/<digest of the id>/thumbnails".
    static QString thumbnailFolder(const QString& userId);

private:
    QString m_userId;
    std::shared_ptr<QueryCache> m_queryCache;
    std::shared_ptr<TaskPool> m_uploadSlots;
    std::unique_ptr<ThumbnailLoader> m_thumbnails;
};

} // namespace zelvo
