/*
 * Draws, scrolls and hit-tests the list by arithmetic on one measured height: a row's top is its
 * number times rowHeight(), less the scroll bar's value in pixels. Model changes schedule a
 * delayed layout, in which updateGeometries() sets the scroll range; the bar's range and value
 * signals then drive checkNearEnd(). Mouse moves, scrolling and leaving the view go through
 * setHoverRow(), and placeHoverButtons() moves one shared button box to that row. The cached
 * height must be forgotten whenever rows may have another one, since painting, hit-testing and the
 * range rest on it.
 */
#include "widgets/RowsView.h"

#include "widgets/AccessibleRows.h"
#include "widgets/Icons.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace zelvo {

RowsView::RowsView(QWidget* parent) : QAbstractItemView(parent) {
    // The offsets below, and kLoadMoreDistance, take the bar's value as pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both signals are needed: rows added at the end move the range while the value stays, and
    // scrolling moves the value while the range stays.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &RowsView::checkNearEnd);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &RowsView::checkNearEnd);
}

// The base class connects its own handlers first, so for each signal they have run before the ones
// added here.
void RowsView::setModel(QAbstractItemModel* model) {
    // Without this, a replaced model that lives on would still relayout this view and clear its
    // hover.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    forgetRowHeight();
    if (!model)
        return;
    // Removals and resets change only the scroll range; a reset may bring rows of another height.
    const auto relayout = [this] { scheduleDelayedItemsLayout(); };
    // Row objects a screen reader holds stand for a row number: they go when the rows change.
    const auto dropRows = [this] { resetAccessibleRows(this); };
    connect(model, &QAbstractItemModel::modelReset, this, dropRows);
    connect(model, &QAbstractItemModel::rowsInserted, this, dropRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, dropRows);
    connect(model, &QAbstractItemModel::rowsMoved, this, dropRows);
    connect(model, &QAbstractItemModel::layoutChanged, this, dropRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, relayout);
    // m_hoverRow is set directly, not through setHoverRow(): the old number names no known row
    // after a reset, and the scheduled layout repaints the view anyway. With -1,
    // placeHoverButtons() hides the box.
    connect(model, &QAbstractItemModel::modelReset, this, [this, relayout] {
        forgetRowHeight();
        m_hoverRow = -1;
        placeHoverButtons();
        relayout();
    });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this, relayout] {
        forgetRowHeight();
        relayout();
    });
}

int RowsView::rowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

void RowsView::forgetRowHeight() {
    m_rowHeight = 0;
}

// Measures the first row once and keeps the result in the mutable m_rowHeight, where 0 means not
// measured yet. A measured height is at least 1, so it can't be mistaken for that mark and is fit
// to divide by; callers that divide still have to handle 0.
int RowsView::rowHeight() const {
    if (m_rowHeight > 0 || rowCount() == 0)
        return m_rowHeight;
    const QModelIndex first = model()->index(0, 0, rootIndex());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    m_rowHeight = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    return m_rowHeight;
}

// Gives the place even of a row scrolled out of sight, so the top may be negative or below the
// viewport. With rows of 40 and an offset of 150, row 5 starts at 5 * 40 - 150 = 50. An index
// under another parent or past the last row gives an empty rectangle, on which scrollTo() relies.
QRect RowsView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rowCount())
        return {};
    const int height = rowHeight();
    return QRect(0, index.row() * height - verticalOffset(), viewport()->width(), height);
}

// The rectangle is relative to the viewport, so each case adds a distance to the bar's present
// value; the bar itself clamps the result to its range.
void RowsView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (rect.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(bar->value() + rect.top());
        break;
    case PositionAtBottom:
        // QRect::bottom() is the last pixel inside the row, hence the + 1. A row at 500 to 539 in
        // a view of 400 scrolls by 539 + 1 - 400 = 140.
        bar->setValue(bar->value() + rect.bottom() + 1 - view);
        break;
    case PositionAtCenter:
        bar->setValue(bar->value() + rect.center().y() - view / 2);
        break;
    case EnsureVisible:
        // A row wholly in view moves nothing. One cut off below scrolls just far enough, but never
        // past its own top: a row taller than the view ends up aligned at the top instead of
        // showing its end.
        if (rect.top() < 0)
            bar->setValue(bar->value() + rect.top());
        else if (rect.bottom() >= view)
            bar->setValue(bar->value() + std::min(rect.top(), rect.bottom() + 1 - view));
        break;
    }
}

QModelIndex RowsView::indexAt(const QPoint& point) const {
    const int height = rowHeight();
    if (height <= 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int y = point.y() + verticalOffset();
    // Integer division rounds toward zero, so without this check a y of -5 would fall on row 0.
    if (y < 0)
        return {};
    const int row = y / height;
    return row < rowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Works out the target row and clamps it at the end, so the cases needn't watch the limits: with
// 100 rows and a page of 10, Page Down from row 95 gives 105 and lands on 99. Without a current
// row, any key goes to the first one. Left and right keep the row.
QModelIndex RowsView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    // The whole rows that fit in the viewport, at least one, so that paging still moves in a view
    // lower than a row.
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight()));
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

int RowsView::horizontalOffset() const {
    return 0;
}

int RowsView::verticalOffset() const {
    return verticalScrollBar()->value();
}

bool RowsView::isIndexHidden(const QModelIndex&) const {
    return false;
}

// Selects the rows the rectangle touches, even by one pixel. The rectangle is in viewport
// coordinates and may have been dragged upwards, hence normalized().
void RowsView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const int height = rowHeight();
    const int rows = rowCount();
    if (height <= 0 || !selectionModel())
        return;
    const QRect area = rect.normalized();
    const int first = std::max(0, (area.top() + verticalOffset()) / height);
    const int last = std::min(rows - 1, (area.bottom() + verticalOffset()) / height);
    // Stays empty when the rectangle lies below the last row, as first is then greater than last.
    // It is still passed on, so flags that clear the old selection take effect.
    QItemSelection selection;
    if (first <= last)
        selection.select(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex()));
    selectionModel()->select(selection, flags);
}

QRegion RowsView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex())
            continue;
        const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
        const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
        // A range is contiguous and rows are stacked without gaps, so its first and last row span
        // it. Clipping keeps a long selection from giving a region far larger than the viewport.
        region += QRect(top.topLeft(), bottom.bottomRight()).intersected(shown);
    }
    return region;
}

// Ten rows of 40 in a viewport of 300 give a range of 0 to 100; a list that fits gives 0 to 0. A
// changed range emits rangeChanged, and so may emit nearEnd() from within this call.
void RowsView::updateGeometries() {
    const int height = rowHeight();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(std::max(1, height));
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, rowCount() * height - viewport()->height()));
    QAbstractItemView::updateGeometries();
}

// The layout is delayed, so several inserts before the next event loop pass share one. Until it
// has run, the scroll range still fits the old rows; layoutNow() is there for code that can't
// wait.
void RowsView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent == rootIndex())
        scheduleDelayedItemsLayout();
}

int RowsView::rowAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

QRect RowsView::rowRect(int row) const {
    return model() ? visualRect(model()->index(row, 0, rootIndex())) : QRect();
}

void RowsView::updateRow(int row) {
    if (row >= 0 && row < rowCount())
        update(model()->index(row, 0, rootIndex()));
}

// Repaints just the old and the new row; updateRow() ignores -1. The buttons are placed even when
// the number is unchanged, because scrolling may have moved the row itself.
void RowsView::setHoverRow(int row) {
    if (!hoverAllowed())
        row = -1;
    if (row != m_hoverRow) {
        const int old = m_hoverRow;
        m_hoverRow = row;
        updateRow(old);
        updateRow(row);
    }
    placeHoverButtons();
}

// The first call creates the box, a hidden child of the viewport that the buttons share. A
// button's index is its position in m_hoverButtons, fixed when it is added, so the order of calls
// decides what hoverButtonClicked() reports.
QToolButton* RowsView::addHoverButton(const QString& icon, const QString& name) {
    if (!m_hoverBox) {
        m_hoverBox = new QWidget(viewport());
        auto* row = new QHBoxLayout(m_hoverBox);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        m_hoverBox->hide();
    }
    auto* button = new QToolButton(m_hoverBox);
    button->setIcon(icons::icon(icon, QColor(0x61, 0x61, 0x61)));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->setAutoRaise(true);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setCursor(Qt::PointingHandCursor);
    // The row keeps the keyboard; a screen reader reaches the buttons as the row's actions.
    button->setFocusPolicy(Qt::NoFocus);
    m_hoverBox->layout()->addWidget(button);
    const int index = int(m_hoverButtons.size());
    m_hoverButtons.append(button);
    connect(button, &QToolButton::clicked, this, [this, index] {
        // The row is read at the click, not when the button is added, since the same button serves
        // whichever row is hovered.
        if (m_hoverRow >= 0)
            emit hoverButtonClicked(m_hoverRow, index);
    });
    return button;
}

QToolButton* RowsView::hoverButton(int index) const {
    // value() gives a null pointer for an index out of range.
    return m_hoverButtons.value(index);
}

// Must run after anything that moves the hovered row or changes the view's width, since the box
// has a fixed place in the viewport. A row number past the end, as after a removal, hides it.
void RowsView::placeHoverButtons() {
    if (!m_hoverBox)
        return;
    if (m_hoverRow < 0 || m_hoverRow >= rowCount()) {
        m_hoverBox->hide();
        return;
    }
    const QRect rect = rowRect(m_hoverRow);
    const QRect area = hoverButtonsArea(rect);
    m_hoverBox->adjustSize();
    const QSize size = m_hoverBox->sizeHint();
    // Two buttons make a box of 62 x 30. On a row 600 wide and 40 high at the top of the view, x
    // is 599 - 62 = 537, and y is 19 - 15 + 1 = 5, which leaves 5 pixels above and below.
    m_hoverBox->setGeometry(area.right() - size.width(), rect.center().y() - size.height() / 2 + 1, size.width(),
                            size.height());
    m_hoverBox->show();
    m_hoverBox->raise();
}

// With a maximum of 1000, a value of 800 emits and 799 doesn't. A list too short to scroll counts
// as near its end. The signal repeats with each change inside that distance, so receivers must
// bear repeats while a page is loading.
void RowsView::checkNearEnd() {
    const QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() - bar->value() <= kLoadMoreDistance)
        emit nearEnd();
}

bool RowsView::endInSight() {
    if (!isVisible())
        return false;
    layoutNow();
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() <= kLoadMoreDistance;
}

void RowsView::mouseMoveEvent(QMouseEvent* event) {
    QAbstractItemView::mouseMoveEvent(event);
    setHoverRow(rowAt(event->position().toPoint()));
}

void RowsView::leaveEvent(QEvent* event) {
    QAbstractItemView::leaveEvent(event);
    // Moving onto the hover buttons is not leaving the row.
    if (!m_hoverBox || !m_hoverBox->underMouse())
        setHoverRow(-1);
}

// A taller view can need more rows while the range stays 0 to 0, and then rangeChanged is silent:
// three rows of 40 in a view growing from 300 to 600. Hence the direct check.
void RowsView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    placeHoverButtons();
    checkNearEnd();
}

void RowsView::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
    // Rows move beneath a resting pointer without a mouse event, so the row is looked up from the
    // cursor's position. With the pointer elsewhere, the buttons just follow their row.
    if (viewport()->underMouse())
        setHoverRow(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
    else
        placeHoverButtons();
}

// Paints only the rows that touch the dirty rectangle. With rows of 40, an offset of 100 and a
// dirty area from 0 to 299, these are rows 100 / 40 = 2 to 399 / 40 = 9.
void RowsView::paintEvent(QPaintEvent* event) {
    const int height = rowHeight();
    const int rows = rowCount();
    if (height <= 0 || rows == 0)
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int first = std::max(0, (area.top() + verticalOffset()) / height);
    const int last = std::min(rows - 1, (area.bottom() + verticalOffset()) / height);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The view's own option carries focus and mouse-over for the widget as a whole; left in, they
    // would mark each painted row. The loop starts from this base for each row and adds back what
    // holds for that row.
    const QStyle::State base = option.state & ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    const QModelIndex current = currentIndex();
    // Asked afresh from the pointer at each paint, not taken from m_hoverRow.
    const QModelIndex hovered =
        viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        option.state = base;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (index == current && (hasFocus() || viewport()->hasFocus()))
            option.state |= QStyle::State_HasFocus;
        if (index == hovered)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

} // namespace zelvo

#include "moc_RowsView.cpp"
