#pragma once

#include "files/FileEntry.h"
#include "widgets/RecordRowsModel.h"

namespace zelvo {

// The rows of the file browser: the entries of the fetched pages in fetch order. Which rows are
// selected, hovered or a drop target is the view's business (its QItemSelectionModel and state).
class FileListModel : public RecordRowsModel<FileEntry> {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    explicit FileListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<FileEntry>& entries() const { return records(); }
    const FileEntry& entry(int row) const { return recordAt(row); }

protected:
    QString rowId(const FileEntry& entry) const override { return entry.id; }
};

} // namespace zelvo
