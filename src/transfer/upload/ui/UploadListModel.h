#pragma once

#include "transfer/upload/UploadRecord.h"

#include <QAbstractListModel>
#include <QPointer>

namespace zelvo {

class UploadManager;

// The rows of one upload list, read from the manager at every change it announces: the active
// records (enqueued, running, paused, failed) or the finished ones, newest first. When the same
// records stay in the same order, only their data changes (one dataChanged for all rows), so a
// speed tick does not reset the view.
class UploadListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Active, Finished };

    UploadListModel(UploadManager* manager, Kind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const UploadRecord& recordAt(int row) const { return m_rows.at(row); }
    Kind kind() const { return m_kind; }
    void refresh();

private:
    QPointer<UploadManager> m_manager;
    Kind m_kind;
    QList<UploadRecord> m_rows;
};

// The status chip's text of a record ("等待中", "上传中" ...).
QString uploadStatusText(UploadStatus status);

} // namespace zelvo
