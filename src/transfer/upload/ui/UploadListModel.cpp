/*
 * Feeds one of two upload lists from the manager's records and supplies the texts that views,
 * tooltips and screen readers ask for. The manager's changed signal leads to refresh(), which
 * compares stored revision numbers with the manager's and either patches the edited rows or hands
 * a whole new list to the base class. data() then answers from the rows held there, without going
 * back to the manager.
 */
#include "transfer/upload/ui/UploadListModel.h"

#include "files/FileEntry.h"
#include "transfer/upload/UploadManager.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

QString uploadStatusText(UploadStatus status) {
    switch (status) {
    case UploadStatus::Enqueued:
        return QStringLiteral("等待中");
    case UploadStatus::Running:
        return QStringLiteral("上传中");
    case UploadStatus::Paused:
        return QStringLiteral("已暂停");
    case UploadStatus::Complete:
        return QStringLiteral("已完成");
    case UploadStatus::Canceled:
        return QStringLiteral("已取消");
    case UploadStatus::Failed:
        return QStringLiteral("失败");
    }
    return {};
}

UploadListModel::UploadListModel(UploadManager* manager, Kind kind, QObject* parent)
    : RecordRowsModel(parent), m_manager(manager), m_kind(kind) {
    if (manager)
        connect(manager, &UploadManager::changed, this, &UploadListModel::refresh);
    // m_listRevision is still empty here and equals no number, so this first call takes the
    // whole-list path.
    refresh();
}

QVariant UploadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const UploadRecord& r = recordAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.fileName;
    case Qt::ToolTipRole:
        // A failed record without a message falls back to its file name.
        return r.status == UploadStatus::Failed && r.errorMessage ? *r.errorMessage : r.fileName;
    case Qt::AccessibleTextRole:
        return r.fileName + QStringLiteral("，") + uploadStatusText(r.status);
    case Qt::AccessibleDescriptionRole:
        if (m_kind == Kind::Finished)
            return formatSize(r.totalBytes) + QStringLiteral(" · ") + r.updatedTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        if (r.status == UploadStatus::Failed && r.errorMessage)
            return *r.errorMessage;
        return formatSize(r.uploadedBytes) + QStringLiteral(" / ") + formatSize(r.totalBytes);
    default:
        return {};
    }
}

// Canceled matches neither kind, so refresh() passes over edits to such records.
bool UploadListModel::belongs(const UploadRecord& record) const {
    const auto s = record.status;
    if (m_kind == Kind::Finished)
        return s == UploadStatus::Complete;
    return s == UploadStatus::Enqueued || s == UploadStatus::Running || s == UploadStatus::Paused ||
           s == UploadStatus::Failed;
}

void UploadListModel::refresh() {
    if (!m_manager)
        return;
    // While no record joined or left the list, only the records edited since the last look are
    // read (a speed tick touches the running ones), not the whole list.
    if (m_listRevision == m_manager->listRevision()) {
        bool whole = false;
        // Once whole is set, the remaining calls return at once, because a complete reload follows
        // anyway. A false from updateRow() leads to the same reload.
        m_manager->forEachChangedSince(m_revision, [&](const UploadRecord& record) {
            if (whole || !belongs(record))
                return;
            // The finished list is in order of time: a changed time may move the row.
            if (m_kind == Kind::Finished) {
                const QList<UploadRecord>& shown = records();
                const auto at = std::find_if(shown.cbegin(), shown.cend(),
                                             [&](const UploadRecord& r) { return r.id == record.id; });
                if (at != shown.cend() && at->updatedTime != record.updatedTime) {
                    whole = true;
                    return;
                }
            }
            whole = !updateRow(record);
        });
        // Edits up to this number have been looked at, so the next call starts after it.
        m_revision = m_manager->revision();
        if (!whole)
            return;
    }
    // Both numbers move together with a reload; a stale list revision would send every later call
    // down this path again.
    m_listRevision = m_manager->listRevision();
    m_revision = m_manager->revision();
    applyRows(m_kind == Kind::Active ? m_manager->activeUploads() : m_manager->finishedUploads());
}

} // namespace zelvo

#include "moc_UploadListModel.cpp"
