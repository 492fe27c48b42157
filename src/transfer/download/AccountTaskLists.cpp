/*
 * Files download tasks under their owner's uid in a hash, with m_owners beside it to remember the
 * order in which the uids first appeared, which a hash does not keep. Lists are created only by
 * listOf, which keeps the two in step, and an emptied list stays in place. The list is chosen by
 * the task's own owner, so adopt changes owner and list together.
 */
#include "transfer/download/AccountTaskLists.h"

namespace zelvo {

const DownloadTaskList& AccountTaskLists::of(const QString& uid) const {
    static const DownloadTaskList kEmpty;
    const auto it = m_lists.constFind(uid);
    return it == m_lists.cend() ? kEmpty : *it;
}

DownloadTaskList& AccountTaskLists::listOf(const QString& uid) {
    // Must be tested before the subscript below, which creates the entry and would make the uid
    // look known.
    if (!m_lists.contains(uid))
        m_owners.append(uid);
    return m_lists[uid];
}

AccountTaskLists::TaskPtr AccountTaskLists::find(const QString& gid) const {
    for (const QString& owner : m_owners)
        if (TaskPtr task = m_lists.value(owner).find(gid))
            return task;
    return nullptr;
}

QList<AccountTaskLists::TaskPtr> AccountTaskLists::all() const {
    QList<TaskPtr> tasks;
    for (const QString& owner : m_owners) {
        // Needs no end check: listOf gives every uid in m_owners an entry, and none is taken out.
        const DownloadTaskList& list = *m_lists.constFind(owner);
        tasks.append(QList<TaskPtr>(list.begin(), list.end()));
    }
    return tasks;
}

void AccountTaskLists::prepend(TaskPtr task) {
    DownloadTaskList& list = listOf(task->owner());
    list.prepend(std::move(task));
}

void AccountTaskLists::append(TaskPtr task) {
    DownloadTaskList& list = listOf(task->owner());
    list.append(std::move(task));
}

bool AccountTaskLists::removeAll(const QString& gid) {
    bool removed = false;
    // The call stands left of the "or" so that it runs for every list, even after one has already
    // removed something.
    for (auto& list : m_lists)
        removed = list.removeAll(gid) || removed;
    return removed;
}

bool AccountTaskLists::removeAll(const QString& uid, const QString& gid) {
    const auto it = m_lists.find(uid);
    return it != m_lists.end() && it->removeAll(gid);
}

void AccountTaskLists::truncate(const QString& uid, qsizetype size) {
    const auto it = m_lists.find(uid);
    if (it != m_lists.end())
        it->truncate(size);
}

void AccountTaskLists::rekeyed(const QString& oldGid, const DownloadTask* task) {
    const auto it = m_lists.find(task->owner());
    if (it != m_lists.end())
        it->rekeyed(oldGid, task);
}

bool AccountTaskLists::adopt(const QString& uid) {
    if (uid.isEmpty())
        return false;
    const auto ownerless = m_lists.find(QString());
    if (ownerless == m_lists.end() || ownerless->isEmpty())
        return false;
    // Copied out and cleared first: listOf may insert a new entry, after which the ownerless
    // iterator can no longer be used.
    const QList<TaskPtr> tasks(ownerless->begin(), ownerless->end());
    *ownerless = DownloadTaskList();
    DownloadTaskList& list = listOf(uid);
    for (const TaskPtr& task : tasks) {
        task->adopt(uid);
        list.append(task);
    }
    return true;
}

} // namespace zelvo
