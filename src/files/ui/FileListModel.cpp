#include "files/ui/FileListModel.h"

#include "base/DisplayName.h"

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
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (m_entries.at(index.row()).isFolder())
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QList<FileEntry> FileListModel::entriesAt(const QList<int>& rows) const {
    QList<FileEntry> result;
    result.reserve(rows.size());
    for (int row : rows)
        if (row >= 0 && row < m_entries.size())
            result.append(m_entries.at(row));
    return result;
}

void FileListModel::setEntries(QList<FileEntry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

void FileListModel::appendEntries(const QList<FileEntry>& entries) {
    if (entries.isEmpty())
        return;
    const int first = int(m_entries.size());
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    m_entries.append(entries);
    endInsertRows();
}

} // namespace zelvo
