#pragma once

#include "widgets/RecordRowsModel.h"

#include <QString>
#include <QStringList>

namespace zelvo {

// One row of a list page other than the file browser: an icon and a name in the flexible
// column, then one text per fixed column.
struct RecordRow {
    QString id;
    QString name;
    QString icon; // asset path, "assets/images/<name>.png"
    QStringList cells;
    QString thumbnail; // address of a small preview shown instead of the icon once loaded; "" : none

    friend bool operator==(const RecordRow&, const RecordRow&) = default;
};

// The rows of the share list and the recycle bin, in fetch order. As with the file browser,
// which rows are ticked or hovered is the view's business.
class RecordListModel : public RecordRowsModel<RecordRow> {
    Q_OBJECT
public:
    explicit RecordListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<RecordRow>& rows() const { return records(); }
    const RecordRow& row(int index) const { return recordAt(index); }

protected:
    QString rowId(const RecordRow& row) const override { return row.id; }
};

} // namespace zelvo
