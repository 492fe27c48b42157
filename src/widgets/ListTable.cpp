/*
 * Frames a row view with a header and swaps the rows for a loading, error or empty page.
 * showState() picks the page from a query's state. Changes to the ticks or the model's rows lead
 * to showSelection(), which updates the select-all box and then emits selectionShown(); a click on
 * the box goes the other way, to the selection. An event filter on the view's viewport and
 * scrollbar keeps the header's columns aligned with the rows.
 */
#include "widgets/ListTable.h"

#include "base/QueryCache.h"
#include "widgets/CircularProgress.h"
#include "widgets/Icons.h"
#include "widgets/ListCheckBox.h"
#include "widgets/RowSelection.h"
#include "widgets/RowsView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zelvo {

QWidget* makeEmptyState(const QString& icon, const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setAccessibleName(text);
    auto* layout = new QVBoxLayout(box);
    // Stretches of 1 above and 2 below leave a third of the spare height over the picture, so it
    // sits above the middle.
    layout->addStretch(1);
    auto* picture = new QLabel(box);
    picture->setPixmap(icons::pixmap(icon, 72, QColor(0xBD, 0xBD, 0xBD), box->devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* line = new QLabel(text, box);
    // ListTable looks the label up by this name to change its text later; renaming it here alone
    // would leave that pointer null.
    line->setObjectName(QStringLiteral("emptyText"));
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 14px;"));
    layout->addWidget(line);
    layout->addStretch(2);
    return box;
}

// The view must already have its model: it is read once here and the row signals are connected to
// it, so a model set on the view later would not be followed.
ListTable::ListTable(RowsView* view, RowSelection* selection, const Layout& layout, const QString& emptyText,
                     QWidget* parent)
    : QWidget(parent), m_view(view), m_selection(selection), m_model(view->model()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(layout.headerGap);
    column->addWidget(buildHeader(layout));

    m_states = new QStackedWidget(this);
    m_loading = new QWidget(m_states);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new CircularProgress(m_loading), 0, Qt::AlignCenter);
    m_error = new QLabel(m_states);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 14px;"));
    m_empty = makeEmptyState(QStringLiteral("folder"), emptyText, m_states);
    m_emptyText = m_empty->findChild<QLabel*>(QStringLiteral("emptyText"));
    m_listPage = new QWidget(m_states);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // The view becomes a child of the list page and is destroyed with it; the selection's
    // ownership is not changed.
    m_view->setParent(m_listPage);
    listLayout->addWidget(m_view, 1);
    m_more = new QWidget(m_listPage);
    auto* moreLayout = new QHBoxLayout(m_more);
    moreLayout->setContentsMargins(0, 6, 0, 6);
    moreLayout->addWidget(new CircularProgress(m_more, 24), 0, Qt::AlignCenter);
    m_more->hide();
    listLayout->addWidget(m_more);
    m_states->addWidget(m_loading);
    m_states->addWidget(m_error);
    m_states->addWidget(m_empty);
    m_states->addWidget(m_listPage);
    column->addWidget(m_states, 1);

    // The scrollbar takes its width from the rows only: keep the header's columns above them.
    m_view->viewport()->installEventFilter(this);
    // Both are watched, since the scrollbar can appear or go as well as change the viewport's
    // width.
    m_view->verticalScrollBar()->installEventFilter(this);

    // A page that arrives adds rows that are not ticked: the box follows the rows as well.
    connect(m_selection, &RowSelection::changed, this, &ListTable::showSelection);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ListTable::showSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ListTable::showSelection);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ListTable::showSelection);
    // clicked comes from a click and not from setChecked(), so showing the selection in the box
    // cannot call setAll() in turn.
    connect(m_selectAll, &QCheckBox::clicked, m_selection, &RowSelection::setAll);
}

// The base destructor deletes the children after this body, when the ListTable part is already
// gone, so a late signal must no longer lead to showSelection(). The selection is used unchecked
// and has to be alive here; the model is held by a QPointer and may have gone first.
ListTable::~ListTable() {
    // The rows and their ticks go with the children, and may signal while they go.
    m_selection->disconnect(this);
    if (m_model)
        m_model->disconnect(this);
}

QWidget* ListTable::buildHeader(const Layout& layout) {
    m_header = new QWidget(this);
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setObjectName(QStringLiteral("listHeader"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setStyleSheet(QStringLiteral("#listHeader { border-bottom: 1px solid #EEEEEE; }"));
    m_headerLayout = new QHBoxLayout(m_header);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerLayout->setSpacing(0);
    auto* checkCell = new QWidget(m_header);
    checkCell->setFixedWidth(layout.checkWidth);
    auto* checkLayout = new QHBoxLayout(checkCell);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    m_selectAll = new ListCheckBox(checkCell);
    m_selectAll->setAccessibleName(QStringLiteral("全选"));
    checkLayout->addWidget(m_selectAll, 0, Qt::AlignCenter);
    m_headerLayout->addWidget(checkCell);
    const auto title = [this](const QString& text, int width) {
        auto* label = new QLabel(text, m_header);
        // The spacing before the name title subtracts this 4-px padding: with a 32-px icon it is
        // 38, and the padding brings the text to 42, the icon plus a 10-px gap.
        label->setStyleSheet(QStringLiteral("color: #616161; font-weight: bold; padding-left: 4px;"));
        // Width 0 leaves the label free to stretch, as the name title does; a fixed column given
        // width 0 would not be pinned either.
        if (width > 0)
            label->setFixedWidth(width);
        return label;
    };
    // The titles stand above the text of their column, which the rows indent by 4 px.
    m_headerLayout->addSpacing(layout.iconSize + 10 - 4);
    m_headerLayout->addWidget(title(QStringLiteral("文件名"), 0), 1);
    for (const ListColumn& column : layout.columns)
        m_headerLayout->addWidget(title(column.title, column.width));
    return m_header;
}

bool ListTable::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
        if (watched == m_view->viewport() || watched == m_view->verticalScrollBar())
            alignHeader();
    }
    // The event is only observed here; the view still has to receive it.
    return QWidget::eventFilter(watched, event);
}

void ListTable::alignHeader() {
    // Whatever the view does not give its viewport (the scrollbar) is kept free in the header.
    const int taken = m_view->isVisible() ? m_view->width() - m_view->viewport()->width() : 0;
    // A view 800 px wide with a 788-px viewport gives a right margin of 12. While another state
    // hides the view, the margin is 0.
    m_headerLayout->setContentsMargins(0, 0, qMax(0, taken), 0);
}

void ListTable::showSelection() {
    // Blocked so that listeners on the box do not take this update for a change of their own;
    // selectionShown() tells them once the box is right.
    const QSignalBlocker blocker(m_selectAll);
    m_selectAll->setChecked(m_selection->coversAllRows());
    emit selectionShown();
}

void ListTable::keepFocusAcrossStates(QObject* keyFilter) {
    // Without this call showState() leaves the focus alone. The placeholders also need a focus
    // policy, or setFocus() on them would have no effect.
    m_keepFocus = true;
    for (QWidget* placeholder : {m_loading, static_cast<QWidget*>(m_error), m_empty}) {
        placeholder->setFocusPolicy(Qt::StrongFocus);
        placeholder->installEventFilter(keyFilter);
    }
}

bool ListTable::isPlaceholder(const QObject* object) const {
    return object && (object == m_loading || object == m_error || object == m_empty);
}

void ListTable::setEmptyText(const QString& text) {
    m_emptyText->setText(text);
    m_empty->setAccessibleName(text);
}

QWidget* ListTable::shownState() const {
    return m_states->currentWidget();
}

void ListTable::showState(const QueryState& state) {
    QWidget* focused = QApplication::focusWidget();
    // Read before the page changes, because hiding the focused widget moves the focus elsewhere.
    const bool hadFocus = m_keepFocus && focused && (focused == m_states || m_states->isAncestorOf(focused));
    // The order matters: an error wins even when pages are already loaded, and no pages means
    // still loading. Only a loaded result with an item count of 0 is shown as empty.
    if (state.status == QueryStatus::Error) {
        m_error->setText(QStringLiteral("Error: ") + state.errorText);
        m_states->setCurrentWidget(m_error);
    } else if (state.pages.isEmpty()) {
        m_states->setCurrentWidget(m_loading);
    } else if (state.itemCount == 0) {
        m_states->setCurrentWidget(m_empty);
    } else {
        m_states->setCurrentWidget(m_listPage);
    }
    m_error->setAccessibleName(m_error->text());
    // For the rows the focus goes to the view itself, not to the page around it, so that keys
    // reach the list.
    if (hadFocus)
        (m_states->currentWidget() == m_listPage ? static_cast<QWidget*>(m_view) : m_states->currentWidget())
            ->setFocus();
    // The indicator sits inside the list page, so setting it visible shows nothing while another
    // state is on top.
    m_more->setVisible(state.isFetchingNextPage);
}

} // namespace zelvo

#include "moc_ListTable.cpp"
