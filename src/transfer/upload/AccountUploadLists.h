#pragma once

#include "transfer/upload/UploadTask.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace zelvo {

// The upload tasks of every account, one list per owner uid, each in creation order. What an
// account is shown and counted is its own list; the stored form and the engine's timers go over
// all tasks, in creation order across accounts. Tasks stored before tasks had owners sit in the
// list of the empty uid until an account adopts them.
//
// Tasks are shared: a coroutine that holds one sees its changes even after it left the lists.
// Placeholders of unreadable stored texts share one id; a lookup finds the first of an id.
class AccountUploadLists {
public:
    using TaskPtr = std::shared_ptr<UploadTask>;

    // Every task in creation order: the stored form.
    const QList<TaskPtr>& all() const { return m_all; }
    // The tasks of one account in creation order; an account without tasks has an empty list.
    const QList<TaskPtr>& of(const QString& uid) const;
    TaskPtr find(const QString& id) const { return m_byId.value(id); }
    qsizetype size() const { return m_all.size(); }

    // After every other task, into its owner's list.
    void append(TaskPtr task);
    // Removes every task of that id; false when there was none.
    bool removeAll(const QString& id);
    // Gives the ownerless tasks to uid. Each keeps its place in creation order, in uid's list too;
    // false when there were none.
    bool adopt(const QString& uid);
    void clear();

private:
    QList<TaskPtr> m_all;
    QHash<QString, QList<TaskPtr>> m_lists;
    QHash<QString, TaskPtr> m_byId;
};

} // namespace zelvo
