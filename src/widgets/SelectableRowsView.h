#pragma once

#include "widgets/AccessibleRows.h"
#include "widgets/RowsView.h"

namespace zelvo {

class RowSelection;

// The table of a list page: rows ticked through a RowSelection (held in the view's selection
// model; only the page changes it, never the view's own gestures) and read by screen readers as
// list items. A view says what its rows offer (accessibleRowActions, doAccessibleRowAction) and
// calls adoptAccessibility() at the end of its constructor.
class SelectableRowsView : public RowsView, public AccessibleRowSource {
    Q_OBJECT
public:
    SelectableRowsView(QAbstractItemModel* model, QWidget* parent = nullptr);

    // The ticked rows.
    RowSelection* selection() const { return m_selection; }

    int accessibleRowCount() const override;
    // The model's Qt::AccessibleTextRole, unless a view says more.
    QString accessibleRowText(int row) const override;
    bool accessibleRowSelected(int row) const override;
    QRect accessibleRowRect(int row) const override;

signals:
    // The gestures the page decides on.
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    void checkToggled(int row);

private:
    RowSelection* m_selection;
};

} // namespace zelvo
