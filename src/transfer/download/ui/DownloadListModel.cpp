/*
 * Feeds the manager's running or finished downloads to a view. The kind picks one signal and one
 * getter; the signal triggers reload(), which hands the manager's current list to applyRows().
 * data() then serves the name, a description for screen readers and, under RecordRole, the whole
 * record that the delegate paints from.
 */
#include "transfer/download/ui/DownloadListModel.h"

#include "transfer/download/DownloadManager.h"

namespace zelvo {

DownloadListModel::DownloadListModel(DownloadManager* manager, Kind kind, QObject* parent)
    : RecordRowsModel(parent), m_manager(manager), m_kind(kind) {
    if (m_manager) {
        connect(m_manager, kind == Kind::Running ? &DownloadManager::activeTasksChanged
                                                 : &DownloadManager::completedTasksChanged,
                this, &DownloadListModel::reload);
        // The signal tells only of later changes, so the rows that exist now are fetched once
        // here.
        reload();
    }
}

void DownloadListModel::reload() {
    // The QPointer turns null once the manager is destroyed; the rows then stay as they were.
    if (!m_manager)
        return;
    applyRows(m_kind == Kind::Running ? m_manager->activeTasks() : m_manager->completedTasks());
}

QString DownloadListModel::statusText(DownloadStatus status) {
    switch (status) {
    case DownloadStatus::waiting: return QStringLiteral("等待中");
    case DownloadStatus::downloading: return QStringLiteral("下载中");
    case DownloadStatus::paused: return QStringLiteral("已暂停");
    case DownloadStatus::completed: return QStringLiteral("已完成");
    case DownloadStatus::failed: return QStringLiteral("失败");
    }
    return {};
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DownloadRecord& r = recordAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return r.file.name;
    // The fraction is clamped before it is rounded: 0.456 is spoken as 46%, 1.2 as 100%.
    case Qt::AccessibleDescriptionRole:
        // What the row's painted buttons do, for screen readers: the keys reach the same actions.
        if (m_kind == Kind::Running)
            return statusText(r.status) + QStringLiteral("，%1%。空格键：暂停或继续；Delete 键：删除")
                                              .arg(qRound(std::clamp(r.progress, 0.0, 1.0) * 100));
        return QStringLiteral("回车键：打开目录；Delete 键：删除");
    case RecordRole:
        return QVariant::fromValue(r);
    default:
        return {};
    }
}

} // namespace zelvo

#include "moc_DownloadListModel.cpp"
