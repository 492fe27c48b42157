#pragma once

#include <QString>

#include <memory>

namespace zelvo {

class QueryCache;
class TaskPool;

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

private:
    QString m_userId;
    std::shared_ptr<QueryCache> m_queryCache;
    std::shared_ptr<TaskPool> m_uploadSlots;
};

} // namespace zelvo
