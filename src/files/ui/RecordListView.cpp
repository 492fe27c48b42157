/*
 * Shows records as painted rows with a check area, icon, name and fixed columns, and turns mouse,
 * keyboard and accessibility input into signals. It changes no selection itself; the owner reacts
 * to the signals. geometry() is the one source of row layout, used by both painting and hit
 * testing, so what is drawn and what is clickable agree. Button specs keep one order throughout,
 * and their position is the number that rowButtonClicked carries.
 */
#include "files/ui/RecordListView.h"

#include "base/DisplayName.h"
#include "files/ui/FileRowDelegate.h"
#include "files/ui/RecordListModel.h"
#include "widgets/Icons.h"
#include "widgets/ListCheckBox.h"
#include "widgets/RowImage.h"
#include "widgets/RowSelection.h"
#include "widgets/Theme.h"
#include "widgets/ThumbnailLoader.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace zelvo {

namespace {

constexpr int kButtonSide = 30;

// Paints a row without any widget, as the file browser's delegate does.
class RecordRowDelegate : public QStyledItemDelegate {
public:
    RecordRowDelegate(RecordListView* view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const RecordListModel* model = m_view->recordModel();
        // Guards the unchecked row access below against an index the model no longer covers.
        if (index.row() < 0 || index.row() >= model->rowCount())
            return;
        const RecordRow& row = model->row(index.row());
        const RecordListView::Geometry g = m_view->geometry(option.rect);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool hovered = m_view->hoverRow() == index.row();
        painter->fillRect(option.rect,
                          selected || hovered ? FileRowDelegate::highlightColor() : QColor(Qt::white));
        drawListCheck(painter, g.check, selected);

        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap icon = rowimage::of(row.thumbnail, row.icon, m_view->thumbnails(), dpr,
                                          rowimage::WhileMissing::Placeholder, RecordListView::kIconSize);
        rowimage::draw(painter, g.icon, icon);

        painter->setFont(option.font);
        painter->setPen(QColor(0x21, 0x21, 0x21));
        QRect nameRect = g.name;
        // The name normally runs under the button area; on the hovered row it stops 4 px short, so
        // the text doesn't show behind the buttons.
        if (hovered)
            nameRect.setRight(qMin(nameRect.right(), g.buttons.left() - 4));
        painter->drawText(
            nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            option.fontMetrics.elidedText(displayName(row.name), Qt::ElideRight, nameRect.width()));
        painter->setPen(QColor(0x75, 0x75, 0x75));
        // Stops at the shorter of the two lists: a record with fewer cells leaves its last columns
        // blank, and extra cells are not drawn.
        for (int i = 0; i < g.columns.size() && i < row.cells.size(); ++i) {
            const QRect cell = g.columns[i].adjusted(4, 0, -4, 0);
            painter->drawText(cell, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(row.cells[i], Qt::ElideRight, cell.width()));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {400, RecordListView::kRowHeight};
    }

private:
    RecordListView* m_view;
};

} // namespace

RecordListView::RecordListView(RecordListModel* model, QList<ListColumn> columns,
                               QList<RowButtonSpec> buttons, QWidget* parent)
    : SelectableRowsView(model, parent), m_model(model), m_columns(std::move(columns)),
      m_buttonSpecs(std::move(buttons)) {
    setItemDelegate(new RecordRowDelegate(this));

    // Added in spec order, so the index reported by hoverButtonClicked is also the index into
    // m_buttonSpecs.
    for (const RowButtonSpec& spec : m_buttonSpecs)
        addHoverButton(spec.icon, spec.name);
    connect(this, &RowsView::hoverButtonClicked, this, &RecordListView::rowButtonClicked);

    adoptAccessibility(this);
}

void RecordListView::setThumbnails(ThumbnailLoader* loader) {
    // Detaches the viewport from the old loader first, or its finished previews would go on
    // causing repaints.
    if (m_thumbnails)
        disconnect(m_thumbnails, nullptr, viewport(), nullptr);
    m_thumbnails = loader;
    // Repaints the whole viewport when a preview finishes, and paint() then asks for the image
    // again.
    if (loader)
        connect(loader, &ThumbnailLoader::finished, viewport(), qOverload<>(&QWidget::update));
}

// Places the columns from the right edge inwards and gives the name what is left. For a row at x =
// 0, 800 wide, with columns of 120 and 100 and two buttons: the columns start at 580 and 700, the
// button area is 2 * 32 + 8 = 72 wide and starts at 508, and the name ends at 572.
RecordListView::Geometry RecordListView::geometry(const QRect& row) const {
    Geometry g;
    // QRect::right() is one less than the true edge, hence the + 1.
    int right = row.right() + 1;
    g.columns.resize(m_columns.size());
    for (qsizetype i = m_columns.size() - 1; i >= 0; --i) {
        right -= m_columns[i].width;
        g.columns[i] = QRect(right, row.top(), m_columns[i].width, row.height());
    }
    g.check = QRect(row.left(), row.top(), kCheckWidth, row.height());
    g.icon = QRect(g.check.right() + 1, row.top() + (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    const int nameLeft = g.icon.right() + 1 + 10;
    const int buttonsWidth = int(m_buttonSpecs.size()) * (kButtonSide + 2) + 8;
    g.buttons = QRect(right - buttonsWidth, row.top(), buttonsWidth, row.height());
    // Clamped to zero, since a narrow row could otherwise give a negative width.
    g.name = QRect(nameLeft, row.top(), qMax(0, right - 8 - nameLeft), row.height());
    return g;
}

// Offers the same strings that doAccessibleRowAction() compares against; a new action has to be
// added to both.
QStringList RecordListView::accessibleRowActions(int) const {
    QStringList actions;
    if (m_openable)
        actions.append(QAccessibleActionInterface::pressAction());
    actions.append(QAccessibleActionInterface::toggleAction());
    for (const RowButtonSpec& button : m_buttonSpecs)
        actions.append(button.name);
    return actions;
}

void RecordListView::doAccessibleRowAction(int row, const QString& action) {
    // The row may have gone between the offer of the action and its use.
    if (row < 0 || row >= m_model->rowCount())
        return;
    if (m_openable && action == QAccessibleActionInterface::pressAction()) {
        emit rowDoubleClicked(row);
        return;
    }
    if (action == QAccessibleActionInterface::toggleAction()) {
        emit checkToggled(row);
        return;
    }
    for (int i = 0; i < m_buttonSpecs.size(); ++i)
        if (action == m_buttonSpecs[i].name)
            emit rowButtonClicked(row, i);
}

void RecordListView::mousePressEvent(QMouseEvent* event) {
    // Focus is taken and the event accepted even for a click on empty space or with another
    // button; only a left click on a row goes further.
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    event->accept();
    if (row < 0 || event->button() != Qt::LeftButton)
        return;
    // Moves the current row before signalling, so that Space and Enter afterwards start from the
    // clicked row.
    setCurrentIndex(m_model->index(row));
    if (geometry(rowRect(row)).check.contains(pos))
        emit checkToggled(row);
    else
        emit rowClicked(row);
}

// Qt sends this in place of the second press. Two quick clicks on the check area must therefore
// toggle here too, or the second would be lost; elsewhere the row gets rowClicked and then
// rowDoubleClicked.
void RecordListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (row < 0 || event->button() != Qt::LeftButton)
        return;
    if (geometry(rowRect(row)).check.contains(pos))
        emit checkToggled(row);
    else
        emit rowDoubleClicked(row);
}

void RecordListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad flag is masked out, so Enter on the numeric keypad counts as unmodified. Shift,
    // Ctrl or Alt makes the key not plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter))
        emit keyAction(Key::Open);
    else if (plain && key == Qt::Key_Delete)
        emit keyAction(Key::Delete);
    else if (plain && key == Qt::Key_Space)
        emit keyAction(Key::Toggle);
    else if (event->matches(QKeySequence::SelectAll))
        emit keyAction(Key::SelectAll);
    else {
        // Keys not handled here go to the base class, which decides whether to accept them; hence
        // the return before accept().
        RowsView::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace zelvo

#include "moc_RecordListView.cpp"
