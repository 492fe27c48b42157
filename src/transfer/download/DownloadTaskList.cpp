/*
 * Keeps tasks in display order in m_tasks and indexes them by gid in m_byGid, both holding the
 * same shared pointers. A change to one must be matched in the other; once a gid has been seen
 * twice, m_duplicates stays set and slower scans and rebuilds take over.
 */
#include "transfer/download/DownloadTaskList.h"

#include <algorithm>

namespace zelvo {

DownloadTaskList::TaskPtr DownloadTaskList::find(const QString& gid) const {
    return m_byGid.value(gid);
}

bool DownloadTaskList::contains(const DownloadTask* task) const {
    if (!task)
        return false;
    // The index holds one task per gid, so a full scan is needed only when a duplicate may stand
    // behind the first.
    if (m_byGid.value(task->gid()).get() == task)
        return true;
    return m_duplicates && std::any_of(m_tasks.cbegin(), m_tasks.cend(),
                                       [task](const TaskPtr& candidate) { return candidate.get() == task; });
}

void DownloadTaskList::prepend(TaskPtr task) {
    if (m_byGid.contains(task->gid()))
        m_duplicates = true;
    // insert() replaces an existing entry, so the new front task wins the lookup; append() leaves
    // the earlier one in place.
    m_byGid.insert(task->gid(), task);
    m_tasks.prepend(std::move(task));
}

void DownloadTaskList::append(TaskPtr task) {
    if (m_byGid.contains(task->gid()))
        m_duplicates = true;
    else
        m_byGid.insert(task->gid(), task);
    m_tasks.append(std::move(task));
}

bool DownloadTaskList::removeAll(const QString& gid) {
    if (!m_byGid.remove(gid))
        return false;
    m_tasks.removeIf([&](const TaskPtr& task) { return task->gid() == gid; });
    return true;
}

void DownloadTaskList::truncate(qsizetype size) {
    if (size >= m_tasks.size())
        return;
    m_tasks.erase(m_tasks.begin() + size, m_tasks.end());
    reindex();
}

void DownloadTaskList::rekeyed(const QString& oldGid, const DownloadTask* task) {
    // The entry can simply move when the new gid is free; if oldGid led to another task, that
    // entry is put back and the index rebuilt.
    if (!m_duplicates && !m_byGid.contains(task->gid())) {
        const TaskPtr held = m_byGid.take(oldGid);
        if (held.get() == task) {
            m_byGid.insert(task->gid(), held);
            return;
        }
        if (held)
            m_byGid.insert(oldGid, held);
    }
    m_duplicates = true;
    reindex();
}

QList<DownloadRecord> DownloadTaskList::records() const {
    QList<DownloadRecord> records;
    records.reserve(m_tasks.size());
    for (const auto& task : m_tasks)
        records.append(task->record());
    return records;
}

void DownloadTaskList::reindex() {
    m_byGid.clear();
    for (const auto& task : m_tasks)
        if (!m_byGid.contains(task->gid()))
            m_byGid.insert(task->gid(), task);
}

} // namespace zelvo
