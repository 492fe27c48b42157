#pragma once

#include "transfer/upload/UploadRecord.h"
#include "widgets/RecordRowsModel.h"

#include <QPointer>

#include <optional>

namespace zelvo {

class UploadManager;

// The rows of one upload list, read from the manager at every change it announces: the active
// records (enqueued, running, paused, failed) or the finished ones, newest first. Rows are kept by
// record id: an add or a removal inserts or removes its row and a speed tick repaints only the
// rows whose record changed, so the view keeps its selection and scroll position.
class UploadListModel : public RecordRowsModel<UploadRecord> {
    Q_OBJECT
public:
    enum class Kind { Active, Finished };

    UploadListModel(UploadManager* manager, Kind kind, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;

    Kind kind() const { return m_kind; }
    void refresh();

protected:
    QString rowId(const UploadRecord& record) const override { return record.id; }

private:
    bool belongs(const UploadRecord& record) const;

    QPointer<UploadManager> m_manager;
    Kind m_kind;
    // The manager's revisions the rows were last brought up to.
    std::optional<quint64> m_listRevision;
    quint64 m_revision = 0;
};

// The status chip's text of a record ("等待中", "上传中" ...).
QString uploadStatusText(UploadStatus status);

} // namespace zelvo
