#include "files/ui/RecordListModel.h"

#include "base/DisplayName.h"

namespace zelvo {

RecordListModel::RecordListModel(QObject* parent) : QAbstractListModel(parent) {}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RecordRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayName(row.name);
    case Qt::AccessibleTextRole:
        // What a screen reader reads for the row: the name, then the other columns.
        return (QStringList{displayName(row.name)} + row.cells).join(QStringLiteral("，"));
    default:
        return {};
    }
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void RecordListModel::setRows(QList<RecordRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void RecordListModel::appendRows(const QList<RecordRow>& rows) {
    if (rows.isEmpty())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
    m_rows.append(rows);
    endInsertRows();
}

} // namespace zelvo
