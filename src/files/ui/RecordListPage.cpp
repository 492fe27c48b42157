#include "files/ui/RecordListPage.h"

#include "files/PagedList.h"
#include "files/ui/ListCheckBox.h"
#include "files/ui/OverlayFeedback.h"
#include "widgets/CircularProgress.h"
#include "widgets/Icons.h"
#include "widgets/RowSelection.h"
#include "widgets/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// Keeps the header's right edge at the rows' right edge: the scrollbar takes its width from
// the rows only.
class ViewportWatcher : public QObject {
public:
    ViewportWatcher(QObject* parent, std::function<void()> changed)
        : QObject(parent), m_changed(std::move(changed)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

QWidget* makeEmptyState(const QString& icon, const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setAccessibleName(text);
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* picture = new QLabel(box);
    picture->setPixmap(icons::pixmap(icon, 72, QColor(0xBD, 0xBD, 0xBD), box->devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* line = new QLabel(text, box);
    line->setObjectName(QStringLiteral("emptyText"));
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 14px;"));
    layout->addWidget(line);
    layout->addStretch(2);
    return box;
}

RecordListPage::RecordListPage(PagedList* listing, QList<ListColumn> columns, QList<RowButtonSpec> buttons,
                               const QString& emptyText, ActionFeedback* feedback, QWidget* parent)
    : QWidget(parent), m_listing(listing), m_feedback(feedback ? feedback : &OverlayFeedback::instance()) {
    m_listing->setParent(this);
    m_model = new RecordListModel(this);
    m_view = new RecordListView(m_model, columns, std::move(buttons), this);
    build(columns, emptyText);

    connect(m_listing, &PagedList::rowsReset, this, &RecordListPage::resetRows);
    connect(m_listing, &PagedList::pageAppended, this, [this](int pageIndex) {
        m_model->appendRows(rowsOfPage(pageIndex));
        // A short page may leave the end in sight: look again once the view has laid out.
        QTimer::singleShot(0, this, &RecordListPage::maybeLoadMore);
    });
    connect(m_listing, &PagedList::stateChanged, this, &RecordListPage::updateTableState);
    connect(m_listing, &PagedList::refused, this,
            [feedback = m_feedback](const QString& message) { feedback->showNotice(message); });

    connect(rowSelection(), &RowSelection::changed, this, &RecordListPage::updateSelectionState);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RecordListPage::updateSelectionState);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RecordListPage::updateSelectionState);
    connect(m_selectAll, &QCheckBox::clicked, this, &RecordListPage::setAllSelected);
    connect(m_refresh, &QToolButton::clicked, this, &RecordListPage::refreshListing);

    connect(m_view, &RecordListView::rowClicked, this, &RecordListPage::selectRow);
    connect(m_view, &RecordListView::checkToggled, this, &RecordListPage::toggleRow);
    connect(m_view, &RecordListView::rowDoubleClicked, this, [this](int row) { openRow(row); });
    connect(m_view, &RecordListView::rowButtonClicked, this, [this](int row, int button) {
        if (row < 0 || row >= m_model->rowCount())
            return;
        selectRow(row);
        rowButtonClicked(row, button);
    });
    connect(m_view, &RecordListView::keyAction, this, &RecordListPage::onKey);
    connect(m_view, &RecordListView::nearEnd, this, &RecordListPage::maybeLoadMore);
}

RecordListPage::~RecordListPage() {
    // The listing's signals reach the widgets: stop them first.
    m_listing->disconnect(this);
    rowSelection()->disconnect(this);
    m_model->disconnect(this);
}

void RecordListPage::start() {
    m_listing->start();
}

void RecordListPage::build(const QList<ListColumn>& columns, const QString& emptyText) {
    icons::ensureAssets();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(8);

    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(36);
    m_toolbarRow = new QHBoxLayout(toolbar);
    m_toolbarRow->setContentsMargins(0, 0, 0, 0);
    m_toolbarRow->setSpacing(8);
    m_toolbarRow->addStretch(1);
    m_refresh = new QToolButton(toolbar);
    m_refresh->setIcon(icons::icon(QStringLiteral("refresh"), QColor(0x42, 0x42, 0x42)));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(QStringLiteral("刷新"));
    m_refresh->setAccessibleName(QStringLiteral("刷新"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_toolbarRow->addWidget(m_refresh);
    layout->addWidget(toolbar);

    m_header = new QWidget(this);
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setObjectName(QStringLiteral("listHeader"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setStyleSheet(QStringLiteral("#listHeader { border-bottom: 1px solid #EEEEEE; }"));
    m_headerLayout = new QHBoxLayout(m_header);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerLayout->setSpacing(0);
    auto* checkCell = new QWidget(m_header);
    checkCell->setFixedWidth(RecordListView::kCheckWidth);
    auto* checkLayout = new QHBoxLayout(checkCell);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    m_selectAll = new ListCheckBox(checkCell);
    m_selectAll->setAccessibleName(QStringLiteral("全选"));
    checkLayout->addWidget(m_selectAll, 0, Qt::AlignCenter);
    m_headerLayout->addWidget(checkCell);
    const auto label = [this](const QString& text, int width) {
        auto* title = new QLabel(text, m_header);
        title->setStyleSheet(QStringLiteral("color: #616161; font-weight: bold; padding-left: 4px;"));
        if (width > 0)
            title->setFixedWidth(width);
        return title;
    };
    m_headerLayout->addSpacing(RecordListView::kIconSize + 10 - 4);
    m_headerLayout->addWidget(label(QStringLiteral("文件名"), 0), 1);
    for (const ListColumn& column : columns)
        m_headerLayout->addWidget(label(column.title, column.width));
    layout->addWidget(m_header);

    m_table = new QStackedWidget(this);
    m_loading = new QWidget(m_table);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new CircularProgress(m_loading), 0, Qt::AlignCenter);
    m_error = new QLabel(m_table);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 14px;"));
    m_empty = makeEmptyState(QStringLiteral("folder"), emptyText, m_table);
    m_listPage = new QWidget(m_table);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_view->setParent(m_listPage);
    listLayout->addWidget(m_view, 1);
    m_more = new QWidget(m_listPage);
    auto* moreLayout = new QHBoxLayout(m_more);
    moreLayout->setContentsMargins(0, 6, 0, 6);
    moreLayout->addWidget(new CircularProgress(m_more, 24), 0, Qt::AlignCenter);
    m_more->hide();
    listLayout->addWidget(m_more);
    m_table->addWidget(m_loading);
    m_table->addWidget(m_error);
    m_table->addWidget(m_empty);
    m_table->addWidget(m_listPage);
    layout->addWidget(m_table, 1);

    auto* watcher = new ViewportWatcher(this, [this] { alignHeader(); });
    m_view->viewport()->installEventFilter(watcher);
    m_view->verticalScrollBar()->installEventFilter(watcher);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &RecordListPage::refreshListing);
}

void RecordListPage::alignHeader() {
    // Whatever the view does not give its viewport (the scrollbar) is kept free in the header.
    const int taken = m_view->isVisible() ? m_view->width() - m_view->viewport()->width() : 0;
    m_headerLayout->setContentsMargins(0, 0, qMax(0, taken), 0);
}

QStringList RecordListPage::listingKey() const {
    return m_listing->key();
}

int RecordListPage::refreshCounter() const {
    return m_listing->refreshCounter();
}

RowSelection* RecordListPage::rowSelection() const {
    return m_view->selection();
}

const QList<int>& RecordListPage::selection() const {
    return rowSelection()->rows();
}

void RecordListPage::selectRow(int row) {
    if (row < 0 || row >= m_model->rowCount() || rowSelection()->contains(row))
        return;
    rowSelection()->setRows({row});
}

void RecordListPage::toggleRow(int row) {
    rowSelection()->toggle(row);
}

void RecordListPage::setAllSelected(bool all) {
    if (all)
        rowSelection()->selectAll();
    else
        rowSelection()->clear();
}

void RecordListPage::refreshListing() {
    rowSelection()->clear();
    m_listing->refresh();
    m_view->scrollToTop();
}

void RecordListPage::resetRows() {
    QList<RecordRow> rows;
    for (int i = 0; i < m_listing->state().pages.size(); ++i)
        rows.append(rowsOfPage(i));
    m_model->setRows(std::move(rows));
    QTimer::singleShot(0, this, &RecordListPage::maybeLoadMore);
}

QWidget* RecordListPage::shownTableState() const {
    return m_table->currentWidget();
}

void RecordListPage::updateTableState() {
    const QueryState& state = m_listing->state();
    if (state.status == QueryStatus::Error) {
        m_error->setText(QStringLiteral("Error: ") + state.errorText);
        m_table->setCurrentWidget(m_error);
    } else if (state.pages.isEmpty()) {
        m_table->setCurrentWidget(m_loading);
    } else if (state.itemCount == 0) {
        m_table->setCurrentWidget(m_empty);
    } else {
        m_table->setCurrentWidget(m_listPage);
    }
    m_more->setVisible(state.isFetchingNextPage);
}

void RecordListPage::updateSelectionState() {
    const QSignalBlocker blocker(m_selectAll);
    m_selectAll->setChecked(rowSelection()->coversAllRows());
    selectionChanged();
}

void RecordListPage::maybeLoadMore() {
    // Hidden, the view has no scroll range yet; showing it lays it out and asks again.
    if (!m_listing->canLoadMore() || !m_view->isVisible())
        return;
    m_view->layoutNow();
    const QScrollBar* bar = m_view->verticalScrollBar();
    if (bar->maximum() - bar->value() > RecordListView::kLoadMoreDistance)
        return;
    m_listing->loadMore();
}

void RecordListPage::onKey(RecordListView::Key key) {
    const QModelIndex current = m_view->currentIndex();
    switch (key) {
    case RecordListView::Key::Open: {
        int row = current.isValid() ? current.row() : -1;
        if (!selection().isEmpty() && (row < 0 || !rowSelection()->contains(row)))
            row = selection().first();
        if (row >= 0) {
            selectRow(row);
            openRow(row);
        }
        break;
    }
    case RecordListView::Key::Delete:
        deleteKey();
        break;
    case RecordListView::Key::SelectAll:
        rowSelection()->selectAll();
        break;
    case RecordListView::Key::Toggle:
        if (current.isValid())
            toggleRow(current.row());
        break;
    }
}

} // namespace zelvo
