#pragma once

#include "transfer/download/DownloadTaskList.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace zelvo {

// The download tasks of every account, one list per owner uid. What an account is shown, counted
// and told of is its own list; the engine-side work (polls, engine events, the stored form) goes
// over all of them. Tasks stored before tasks had owners sit in the list of the empty uid until an
// account adopts them.
class AccountTaskLists {
public:
    using TaskPtr = DownloadTaskList::TaskPtr;

    // The list of one account; an account without tasks has an empty one.
    const DownloadTaskList& of(const QString& uid) const;
    // The task of that gid in any account's list.
    TaskPtr find(const QString& gid) const;
    // Every task, account after account in the order the accounts first had one, each account's
    // in list order: the stored form.
    QList<TaskPtr> all() const;

    // Into its owner's list.
    void prepend(TaskPtr task);
    void append(TaskPtr task);
    // Removes the tasks of that gid from every list; false when there was none.
    bool removeAll(const QString& gid);
    // Removes the tasks of that gid from the list of uid only.
    bool removeAll(const QString& uid, const QString& gid);
    void truncate(const QString& uid, qsizetype size);
    // To be called after a task took a new gid.
    void rekeyed(const QString& oldGid, const DownloadTask* task);
    // Gives the ownerless tasks to uid, after its own; false when there were none.
    bool adopt(const QString& uid);

private:
    DownloadTaskList& listOf(const QString& uid);

    QHash<QString, DownloadTaskList> m_lists;
    QStringList m_owners;
};

} // namespace zelvo
