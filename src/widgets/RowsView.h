#pragma once

#include <QAbstractItemView>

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

protected:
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

    mutable int m_rowHeight = 0;
};

} // namespace zelvo
