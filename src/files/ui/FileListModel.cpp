#include "files/ui/FileListModel.h"

#include "base/DisplayName.h"

#include <algorithm>

namespace zelvo {

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const FileEntry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return displayName(e.name);
    case SelectedRole:
        return isSelected(index.row());
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (m_entries.at(index.row()).isFolder())
        f |= Qt::ItemIsDropEnabled;
    return f;
}

void FileListModel::setEntries(QList<FileEntry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    m_selection.clear();
    m_selectedSet.clear();
    m_hoverRow = -1;
    m_dropTargetRow = -1;
    endResetModel();
    emit selectionChanged();
}

void FileListModel::appendEntries(const QList<FileEntry>& entries) {
    if (entries.isEmpty())
        return;
    const int first = int(m_entries.size());
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    m_entries.append(entries);
    endInsertRows();
}

QList<FileEntry> FileListModel::selectedEntries() const {
    QList<FileEntry> result;
    result.reserve(m_selection.size());
    for (int row : m_selection)
        if (row >= 0 && row < m_entries.size())
            result.append(m_entries.at(row));
    return result;
}

void FileListModel::setSelection(const QList<int>& rows) {
    // Element-wise: QList's operator== hands empty lists' null data to memcmp.
    if (rows.size() == m_selection.size() && std::equal(rows.cbegin(), rows.cend(), m_selection.cbegin()))
        return;
    const QSet<int> before = m_selectedSet;
    m_selection.clear();
    m_selectedSet.clear();
    for (int row : rows) {
        if (row < 0 || row >= m_entries.size() || m_selectedSet.contains(row))
            continue;
        m_selection.append(row);
        m_selectedSet.insert(row);
    }
    // Large changes (select all) repaint once rather than row by row.
    if (before.size() + m_selectedSet.size() > 64 && !m_entries.isEmpty()) {
        emit dataChanged(index(0), index(int(m_entries.size()) - 1), {SelectedRole});
    } else {
        for (int row : before)
            if (!m_selectedSet.contains(row))
                refreshRow(row);
        for (int row : std::as_const(m_selection))
            if (!before.contains(row))
                refreshRow(row);
    }
    emit selectionChanged();
}

void FileListModel::toggle(int row) {
    if (row < 0 || row >= m_entries.size())
        return;
    QList<int> rows = m_selection;
    if (m_selectedSet.contains(row))
        rows.removeOne(row);
    else
        rows.append(row);
    setSelection(rows);
}

void FileListModel::selectAll() {
    QList<int> rows;
    rows.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i)
        rows.append(i);
    setSelection(rows);
}

void FileListModel::setHoverRow(int row) {
    if (row == m_hoverRow)
        return;
    const int old = m_hoverRow;
    m_hoverRow = row;
    refreshRow(old);
    refreshRow(row);
}

void FileListModel::setDropTargetRow(int row) {
    if (row == m_dropTargetRow)
        return;
    const int old = m_dropTargetRow;
    m_dropTargetRow = row;
    refreshRow(old);
    refreshRow(row);
}

void FileListModel::refreshRow(int row) {
    if (row < 0 || row >= m_entries.size())
        return;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {SelectedRole});
}

} // namespace zelvo
