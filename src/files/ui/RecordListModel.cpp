/*
 * Turns stored records into what a view asks for: the cleaned name to display, and a spoken line
 * joining name and cells. Row storage and counting come from the base model.
 */
#include "files/ui/RecordListModel.h"

#include "base/DisplayName.h"

namespace zelvo {

RecordListModel::RecordListModel(QObject* parent) : RecordRowsModel(parent) {}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RecordRow& shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayName(shown.name);
    case Qt::AccessibleTextRole:
        // What a screen reader reads for the row: the name, then the other columns.
        return (QStringList{displayName(shown.name)} + shown.cells).join(QStringLiteral("，"));
    default:
        return {};
    }
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const {
    // Rows can be selected but not edited; an invalid index gets no flags.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace zelvo

#include "moc_RecordListModel.cpp"
