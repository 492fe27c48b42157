/*
 * Keeps the same shared tasks in three views: all in creation order, one list per owner, and the
 * first task of each id. Every change here must update the three together.
 */
#include "transfer/upload/AccountUploadLists.h"

namespace zelvo {

const QList<AccountUploadLists::TaskPtr>& AccountUploadLists::of(const QString& uid) const {
    // Static, so the returned reference stays valid for an owner without a list.
    static const QList<TaskPtr> kNone;
    const auto it = m_lists.constFind(uid);
    return it == m_lists.cend() ? kNone : *it;
}

void AccountUploadLists::append(TaskPtr task) {
    if (!m_byId.contains(task->id()))
        m_byId.insert(task->id(), task);
    m_lists[task->owner()].append(task);
    m_all.append(std::move(task));
}

bool AccountUploadLists::removeAll(const QString& id) {
    const TaskPtr first = m_byId.take(id);
    if (!first)
        return false;
    const auto matches = [&id](const TaskPtr& task) { return task->id() == id; };
    m_all.removeIf(matches);
    for (auto it = m_lists.begin(); it != m_lists.end();) {
        it->removeIf(matches);
        // Emptied lists are dropped, and erase returns the next valid iterator.
        it = it->isEmpty() ? m_lists.erase(it) : std::next(it);
    }
    return true;
}

bool AccountUploadLists::adopt(const QString& uid) {
    if (uid.isEmpty())
        return false;
    const auto ownerless = m_lists.find(QString());
    if (ownerless == m_lists.end())
        return false;
    for (const TaskPtr& task : std::as_const(*ownerless))
        task->adopt(uid);
    // Erased before m_lists[uid] below, which may insert and invalidate the iterator.
    m_lists.erase(ownerless);
    // The adopted tasks sit among uid's own in the order they were made, not after them.
    QList<TaskPtr>& list = m_lists[uid];
    // With A and C owned by uid and B ownerless between them, rebuilding gives A, B, C; appending
    // would give A, C, B.
    list.clear();
    for (const TaskPtr& task : std::as_const(m_all))
        if (task->owner() == uid)
            list.append(task);
    return true;
}

void AccountUploadLists::clear() {
    m_all.clear();
    m_lists.clear();
    m_byId.clear();
}

} // namespace zelvo
