#pragma once

#include "transfer/download/DownloadRecord.h"

#include <QAbstractListModel>
#include <QPointer>

namespace zelvo {

class DownloadManager;

// The running or the finished downloads of the manager as a list model. Each publication of the
// manager replaces the rows: rows of the same tasks in the same order change in place (one
// dataChanged for the range), anything else resets the model.
class DownloadListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Running, Finished };
    enum Role { RecordRole = Qt::UserRole + 1 };

    DownloadListModel(DownloadManager* manager, Kind kind, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const DownloadRecord& record(int row) const { return m_records.at(row); }

    // "已完成"-style badge texts of each status.
    static QString statusText(DownloadStatus status);

private:
    void reload();

    QPointer<DownloadManager> m_manager;
    Kind m_kind;
    QList<DownloadRecord> m_records;
};

} // namespace zelvo

