#pragma once

#include "files/FileEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>

namespace zelvo {

// The rows of the file browser: the entries of the fetched pages in fetch order, the selection
// (row indices in the order they were chosen) and the row states the delegate paints.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1, SelectedRole };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<FileEntry>& entries() const { return m_entries; }
    const FileEntry& entry(int row) const { return m_entries.at(row); }
    // Replaces every row (a new listing); clears the selection.
    void setEntries(QList<FileEntry> entries);
    // Appends a fetched page; the selection stays.
    void appendEntries(const QList<FileEntry>& entries);

    // Selection in insertion order.
    const QList<int>& selection() const { return m_selection; }
    QList<FileEntry> selectedEntries() const;
    bool isSelected(int row) const { return m_selectedSet.contains(row); }
    void setSelection(const QList<int>& rows);
    void toggle(int row);
    void clearSelection() { setSelection({}); }
    void selectAll();

    // Row under the pointer (-1: none) and the folder row under a running internal drag.
    int hoverRow() const { return m_hoverRow; }
    void setHoverRow(int row);
    int dropTargetRow() const { return m_dropTargetRow; }
    void setDropTargetRow(int row);

signals:
    void selectionChanged();

private:
    void refreshRow(int row);

    QList<FileEntry> m_entries;
    QList<int> m_selection;
    QSet<int> m_selectedSet;
    int m_hoverRow = -1;
    int m_dropTargetRow = -1;
};

} // namespace zelvo
