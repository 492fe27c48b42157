/*
 * Answers the view's questions about a row: text, accessible text and tooltip share one display
 * name, and the flags say what may be dragged or dropped on.
 */
#include "files/ui/FileListModel.h"

#include "base/DisplayName.h"

namespace zelvo {

FileListModel::FileListModel(QObject* parent) : RecordRowsModel(parent) {}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileEntry& e = entry(index.row());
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
    // An invalid index is the empty area beside the rows; of the rows, just the folders take
    // drops.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (entry(index.row()).isFolder())
        f |= Qt::ItemIsDropEnabled;
    return f;
}

} // namespace zelvo

#include "moc_FileListModel.cpp"
