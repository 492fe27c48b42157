#pragma once

#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QPointer>

namespace zelvo {

// The ticked rows of a list, held in its view's QItemSelectionModel (what the view paints as
// selected), plus what the selection model does not keep: the order in which the rows were
// chosen, since the pages send their ids in that order. Rows are the top-level rows of the
// model; the order follows the model when rows are inserted, removed or reset.
class RowSelection : public QObject {
    Q_OBJECT
public:
    explicit RowSelection(QItemSelectionModel* selection, QObject* parent = nullptr);

    QItemSelectionModel* selectionModel() const { return m_selection; }

    // The selected rows in the order chosen.
    const QList<int>& rows() const { return m_order; }
    qsizetype count() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    bool contains(int row) const;
    // Every row of the model is selected (and there is at least one).
    bool coversAllRows() const;

    // Selects exactly these rows in this order; rows out of range and repeats are skipped.
    void setRows(const QList<int>& rows);
    void toggle(int row);
    void selectAll();
    void clear() { setRows({}); }
    // The select-all box: every row, or none.
    void setAll(bool all) { all ? selectAll() : clear(); }
    // A click on a row: it alone is selected, unless the selection holds it already, which then
    // stays as it is. Rows out of range change nothing.
    void click(int row);
    // The row that Enter opens, given the current row (-1: none): the current row when it is
    // selected or nothing is, else the first row chosen.
    int rowToOpen(int currentRow) const;

signals:
    void changed();

private:
    int rowCount() const;
    QItemSelection rangesOf(QList<int> rows) const;
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void resync();

    QPointer<QItemSelectionModel> m_selection;
    QList<int> m_order;
};

} // namespace zelvo
