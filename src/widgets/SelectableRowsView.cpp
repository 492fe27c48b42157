/*
 * Sets up a row list whose ticks live in the selection model, and answers the screen reader's
 * questions from the model, the RowSelection and the row geometry.
 */
#include "widgets/SelectableRowsView.h"

#include "widgets/RowSelection.h"

namespace zelvo {

SelectableRowsView::SelectableRowsView(QAbstractItemModel* model, QWidget* parent) : RowsView(parent) {
    setModel(model);
    // Has to follow setModel(), which creates the selection model handed over here.
    m_selection = new RowSelection(selectionModel(), this);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, mouse moves arrive only while a button is held, and hovering wouldn't
    // work.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
}

int SelectableRowsView::accessibleRowCount() const {
    return model()->rowCount();
}

QString SelectableRowsView::accessibleRowText(int row) const {
    return model()->data(model()->index(row, 0), Qt::AccessibleTextRole).toString();
}

bool SelectableRowsView::accessibleRowSelected(int row) const {
    return m_selection->contains(row);
}

QRect SelectableRowsView::accessibleRowRect(int row) const {
    return rowRect(row);
}

} // namespace zelvo

#include "moc_SelectableRowsView.cpp"
