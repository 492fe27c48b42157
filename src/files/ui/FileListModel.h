#pragma once

#include "files/FileEntry.h"

#include <QAbstractListModel>
#include <QList>

namespace zelvo {

// The rows of the file browser: the entries of the fetched pages in fetch order. Which rows are
// selected, hovered or a drop target is the view's business (its QItemSelectionModel and state).
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<FileEntry>& entries() const { return m_entries; }
    const FileEntry& entry(int row) const { return m_entries.at(row); }
    // The entries of these rows in the order given; rows out of range are skipped.
    QList<FileEntry> entriesAt(const QList<int>& rows) const;
    // Replaces every row (a new listing).
    void setEntries(QList<FileEntry> entries);
    // Appends a fetched page.
    void appendEntries(const QList<FileEntry>& entries);

private:
    QList<FileEntry> m_entries;
};

} // namespace zelvo
