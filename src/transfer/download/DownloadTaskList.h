#pragma once

#include "transfer/download/DownloadTask.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace zelvo {

// Tasks in the order the lists show them, found by gid. Tasks are shared: a coroutine that waits
// on the engine keeps its task alive and sees its changes, even if the task leaves the list
// meanwhile. Two tasks with one gid (old stored lists may hold them) are both kept; a lookup
// finds the first.
class DownloadTaskList {
public:
    using TaskPtr = std::shared_ptr<DownloadTask>;

    QList<TaskPtr>::const_iterator begin() const { return m_tasks.cbegin(); }
    QList<TaskPtr>::const_iterator end() const { return m_tasks.cend(); }
    qsizetype size() const { return m_tasks.size(); }
    bool isEmpty() const { return m_tasks.isEmpty(); }

    TaskPtr find(const QString& gid) const;
    bool contains(const DownloadTask* task) const;

    void prepend(TaskPtr task);
    void append(TaskPtr task);
    // Removes every task of that gid; false when there was none.
    bool removeAll(const QString& gid);
    void truncate(qsizetype size);
    // To be called after a task of the list took a new gid.
    void rekeyed(const QString& oldGid, const DownloadTask* task);

    QList<DownloadRecord> records() const;

private:
    void reindex();

    QList<TaskPtr> m_tasks;
    QHash<QString, TaskPtr> m_byGid;
    // Set once a gid was seen twice: from then on removals and rekeys rebuild the index.
    bool m_duplicates = false;
};

} // namespace zelvo
