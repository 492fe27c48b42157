#pragma once

#include "transfer/download/DownloadRecord.h"
#include "widgets/RecordRowsModel.h"

#include <QPointer>

namespace zelvo {

class DownloadManager;

// The running or the finished downloads of the manager as a list model, rows by task id: each
// publication of the manager inserts, removes and repaints only the rows that differ.
class DownloadListModel : public RecordRowsModel<DownloadRecord> {
    Q_OBJECT
public:
    enum class Kind { Running, Finished };
    enum Role { RecordRole = Qt::UserRole + 1 };

    DownloadListModel(DownloadManager* manager, Kind kind, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    QVariant data(const QModelIndex& index, int role) const override;
    const DownloadRecord& record(int row) const { return recordAt(row); }

    // "已完成"-style badge texts of each status.
    static QString statusText(DownloadStatus status);

protected:
    QString rowId(const DownloadRecord& record) const override { return record.taskId; }

private:
    void reload();

    QPointer<DownloadManager> m_manager;
    Kind m_kind;
};

} // namespace zelvo

