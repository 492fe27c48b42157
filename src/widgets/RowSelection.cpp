/*
 * Keeps a list of selected rows in the order chosen, in step with a selection model that knows
 * only which rows are selected. Changes made through this class go to setRows(), which stores the
 * order and then updates the selection model; that model's signal comes back to
 * onSelectionChanged(), which emits changed(). Selections made elsewhere enter at that same slot.
 * Inserted and removed rows renumber the list, and a reset or new layout rebuilds it.
 */
#include "widgets/RowSelection.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>

namespace zelvo {

RowSelection::RowSelection(QItemSelectionModel* selection, QObject* parent)
    : QObject(parent), m_selection(selection) {
    Q_ASSERT(selection && selection->model());
    connect(selection, &QItemSelectionModel::selectionChanged, this, &RowSelection::onSelectionChanged);
    const QAbstractItemModel* model = selection->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Rows added under another row leave the top-level numbers as they are.
                if (!parent.isValid())
                    onRowsInserted(first, last);
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    onRowsRemoved(first, last);
            });
    // The selection model clears itself on a reset without telling anyone.
    connect(model, &QAbstractItemModel::modelReset, this, &RowSelection::resync);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RowSelection::resync);
    // Picks up rows that were selected before this object existed.
    resync();
}

int RowSelection::rowCount() const {
    // The QPointer turns null when the selection model is destroyed; the count is then 0, so
    // contains() is false and click() and toggle() do nothing.
    return m_selection && m_selection->model() ? m_selection->model()->rowCount() : 0;
}

bool RowSelection::contains(int row) const {
    return m_selection && row >= 0 && row < rowCount() && m_selection->isRowSelected(row);
}

bool RowSelection::coversAllRows() const {
    // Without the first test an empty model would count as fully selected, 0 being equal to 0.
    return !m_order.isEmpty() && m_order.size() == rowCount();
}

// Takes a copy because it sorts, and the caller's order must survive. Rows 4, 1, 2, 3, 8 become
// the ranges 1-4 and 8-8. The selection model must not be null; setRows() checks that.
QItemSelection RowSelection::rangesOf(QList<int> rows) const {
    // Runs of neighbouring rows become one range: selecting 10,000 rows is one range, not 10,000.
    std::sort(rows.begin(), rows.end());
    QItemSelection ranges;
    const QAbstractItemModel* model = m_selection->model();
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        ranges.append(QItemSelectionRange(model->index(rows[i], 0), model->index(rows[j], 0)));
        i = j + 1;
    }
    return ranges;
}

void RowSelection::setRows(const QList<int>& rows) {
    if (!m_selection)
        return;
    const int count = rowCount();
    QList<int> order;
    QSet<int> seen;
    // With 5 rows in the model, {3, 9, 3, 0} becomes {3, 0}.
    for (int row : rows) {
        if (row < 0 || row >= count || seen.contains(row))
            continue;
        seen.insert(row);
        order.append(row);
    }
    // Element-wise: QList's operator== hands empty lists' null data to memcmp.
    if (order.size() == m_order.size() && std::equal(order.cbegin(), order.cend(), m_order.cbegin()))
        return;
    const QSet<int> before(m_order.cbegin(), m_order.cend());
    // The order first: the selection model's signal then finds every row already in place.
    m_order = order;
    // With the set unchanged the selection model has nothing to report, so going from {2, 5} to
    // {5, 2} must be announced here. Otherwise changed() comes from onSelectionChanged().
    if (before == seen) {
        emit changed(); // the same rows in another order
        return;
    }
    // The Rows flag widens the column 0 ranges to whole rows, which isRowSelected() and
    // selectedRows() require.
    m_selection->select(rangesOf(order), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void RowSelection::click(int row) {
    if (row < 0 || row >= rowCount() || contains(row))
        return;
    setRows({row});
}

int RowSelection::rowToOpen(int currentRow) const {
    // With {4, 1} chosen, current row 1 opens 1, while 7 or -1 opens 4. With nothing chosen, -1
    // comes back as -1.
    if (!m_order.isEmpty() && (currentRow < 0 || !contains(currentRow)))
        return m_order.first();
    return currentRow;
}

void RowSelection::toggle(int row) {
    if (row < 0 || row >= rowCount())
        return;
    // Works on a copy, as setRows() compares its argument with m_order. A row ticked again moves
    // to the end: {4, 1} becomes {1}, then {1, 4}.
    QList<int> rows = m_order;
    if (!rows.removeOne(row))
        rows.append(row);
    setRows(rows);
}

// Replaces any earlier order by top to bottom: {3, 1} in a model of 4 rows becomes {0, 1, 2, 3}.
void RowSelection::selectAll() {
    QList<int> rows;
    const int count = rowCount();
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.append(i);
    setRows(rows);
}

void RowSelection::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Changes made elsewhere (the view, a removal) keep the order of the rows that stay and add
    // the new rows after them, top to bottom.
    if (!deselected.isEmpty())
        m_order.removeIf([this](int row) { return !m_selection->isRowSelected(row); });
    QList<int> added;
    for (const QItemSelectionRange& range : selected)
        if (!range.parent().isValid())
            for (int row = range.top(); row <= range.bottom(); ++row)
                added.append(row);
    std::sort(added.begin(), added.end());
    if (!added.isEmpty()) {
        // After setRows() the added rows are already in the list, so nothing is appended and its
        // order stands.
        const QSet<int> have(m_order.cbegin(), m_order.cend());
        for (int row : std::as_const(added))
            if (!have.contains(row))
                m_order.append(row);
    }
    emit changed();
}

// Inserting rows 2 to 3 turns {4, 1} into {6, 1}. No changed() is emitted, since the same records
// stay selected under new numbers.
void RowSelection::onRowsInserted(int first, int last) {
    const int n = last - first + 1;
    for (int& row : m_order)
        if (row >= first)
            row += n;
}

void RowSelection::onRowsRemoved(int first, int last) {
    const int n = last - first + 1;
    const qsizetype before = m_order.size();
    // Drop first, then shift: removing rows 1 to 2 turns {5, 1, 3} into {5, 3} and then {3, 1}.
    // Shifting first could move a later row's number into the removed range.
    m_order.removeIf([first, last](int row) { return row >= first && row <= last; });
    for (int& row : m_order)
        if (row > last)
            row -= n;
    if (m_order.size() != before)
        emit changed();
}

void RowSelection::resync() {
    // After a reset or a new layout the old order means nothing: take what is selected now.
    QList<int> rows;
    if (m_selection)
        for (const QModelIndex& index : m_selection->selectedRows())
            rows.append(index.row());
    // The order of choice cannot be recovered here, so the rows count as chosen from top to
    // bottom.
    std::sort(rows.begin(), rows.end());
    const bool same =
        rows.size() == m_order.size() && std::equal(rows.cbegin(), rows.cend(), m_order.cbegin());
    m_order = rows;
    if (!same)
        emit changed();
}

} // namespace zelvo

#include "moc_RowSelection.cpp"
