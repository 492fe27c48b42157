#pragma once

#include <QAbstractItemView>

class QToolButton;

namespace zelvo {

// A one-column list of rows of one height, each as wide as the view: the base of every list page.
// Where a row is follows from its number alone, so adding a page of rows to a list of 100,000
// costs what it costs to a list of ten (QListView lays every row out again on each insert).
class RowsView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit RowsView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The height the delegate asks for its first row; 0 while the list is empty.
    int rowHeight() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

    // The row under a viewport position, -1 for none, and a row's rectangle in the viewport.
    int rowAt(const QPoint& viewportPos) const;
    QRect rowRect(int row) const;

    // The row under the pointer (-1: none): the delegate paints it as such, and the hover buttons
    // stand on it.
    int hoverRow() const { return m_hoverRow; }
    void setHoverRow(int row);
    int hoverButtonsRow() const { return m_hoverRow; }
    // Adds a button shown on the hovered row (right-aligned in hoverButtonsArea()); a click emits
    // hoverButtonClicked(row, its index). Icon-only: `name` is its tooltip and accessible name.
    QToolButton* addHoverButton(const QString& icon, const QString& name);
    QToolButton* hoverButton(int index) const;

    // Emits nearEnd() when the scroll position is this close to the end: the next page is due.
    static constexpr int kLoadMoreDistance = 200;
    void checkNearEnd();
    // Whether the end of the rows is that close now, after any pending layout. False while
    // hidden: a hidden view has no scroll range yet, and showing it lays it out and asks again.
    bool endInSight();
    // Runs a pending layout now, so that the scroll range matches the rows.
    void layoutNow() { executeDelayedItemsLayout(); }

signals:
    void nearEnd();
    void hoverButtonClicked(int row, int index);

protected:
    // Where in a row the hover buttons stand; the whole row unless a view says otherwise.
    virtual QRect hoverButtonsArea(const QRect& row) const { return row; }
    // False while the pointer's highlight must stay off (a view's own drag, say).
    virtual bool hoverAllowed() const { return true; }
    void updateRow(int row);

    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    int rowCount() const;
    void forgetRowHeight();
    void placeHoverButtons();

    mutable int m_rowHeight = 0;
    int m_hoverRow = -1;
    QWidget* m_hoverBox = nullptr;
    QList<QToolButton*> m_hoverButtons;
};

} // namespace zelvo
