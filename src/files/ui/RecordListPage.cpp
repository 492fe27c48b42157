/*
 * Joins a paged listing to a table view and leaves the row contents and actions to a subclass.
 * Fetched pages arrive as signals, are turned into rows by rowsOfPage() and go into the model;
 * view gestures change the selection or call the subclass's hooks. After rows change or the view
 * nears its end, the page checks whether more should be fetched. The subclass must call start()
 * once it is ready to answer rowsOfPage().
 */
#include "files/ui/RecordListPage.h"

#include "files/PagedList.h"
#include "files/ui/ListStyle.h"
#include "files/ui/OverlayFeedback.h"
#include "widgets/Icons.h"
#include "widgets/RowSelection.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

RecordListPage::RecordListPage(PagedList* listing, QList<ListColumn> columns, QList<RowButtonSpec> buttons,
                               const QString& emptyText, ActionFeedback* feedback, QWidget* parent)
    : QWidget(parent), m_listing(listing), m_feedback(feedback ? feedback : &OverlayFeedback::instance()) {
    // The page takes ownership of the listing passed in.
    m_listing->setParent(this);
    m_model = new RecordListModel(this);
    // `columns` is copied here, not moved, because build() needs it for the header. The view must
    // exist before build(), which wraps it in the table.
    m_view = new RecordListView(m_model, columns, std::move(buttons), this);
    build(columns, emptyText);

    connect(m_listing, &PagedList::rowsReset, this, &RecordListPage::resetRows);
    connect(m_listing, &PagedList::pageAppended, this, [this](int pageIndex) {
        m_model->appendRows(rowsOfPage(pageIndex));
        // A short page may leave the end in sight: look again once the view has laid out.
        QTimer::singleShot(0, this, &RecordListPage::maybeLoadMore);
    });
    connect(m_listing, &PagedList::stateChanged, this, [this] { m_table->showState(m_listing->state()); });
    connect(m_listing, &PagedList::refused, this,
            [feedback = m_feedback](const QString& message) { feedback->showNotice(message); });

    connect(m_table, &ListTable::selectionShown, this, &RecordListPage::selectionChanged);
    connect(m_refresh, &QToolButton::clicked, this, &RecordListPage::refreshListing);

    connect(m_view, &RecordListView::rowClicked, this, &RecordListPage::selectRow);
    connect(m_view, &RecordListView::checkToggled, this, &RecordListPage::toggleRow);
    connect(m_view, &RecordListView::rowDoubleClicked, this, [this](int row) { openRow(row); });
    connect(m_view, &RecordListView::rowButtonClicked, this, [this](int row, int button) {
        if (row < 0 || row >= m_model->rowCount())
            return;
        // Selects first, so a subclass that acts on the selection finds the clicked row in it.
        selectRow(row);
        rowButtonClicked(row, button);
    });
    connect(m_view, &RecordListView::keyAction, this, &RecordListPage::onKey);
    connect(m_view, &RecordListView::nearEnd, this, &RecordListPage::maybeLoadMore);
}

RecordListPage::~RecordListPage() {
    // The listing's signals reach the widgets, and the table's reach the subclass: stop them first.
    m_listing->disconnect(this);
    m_table->disconnect(this);
}

// Not called from the base constructor: rowsOfPage() is pure virtual, and the subclass's version
// can't be reached before its own construction.
void RecordListPage::start() {
    m_listing->start();
}

void RecordListPage::build(const QList<ListColumn>& columns, const QString& emptyText) {
    QVBoxLayout* layout = liststyle::pageLayout(this);

    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(36);
    m_toolbarRow = new QHBoxLayout(toolbar);
    m_toolbarRow->setContentsMargins(0, 0, 0, 0);
    m_toolbarRow->setSpacing(8);
    m_toolbarRow->addStretch(1);
    m_refresh = liststyle::iconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), toolbar);
    m_toolbarRow->addWidget(m_refresh);
    layout->addWidget(toolbar);

    m_table =
        new ListTable(m_view, rowSelection(),
                      {RecordListView::kCheckWidth, RecordListView::kIconSize, columns, layout->spacing()},
                      emptyText, this);
    layout->addWidget(m_table, 1);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while focus is in this page or its children, so other pages can have their own.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &RecordListPage::refreshListing);
}

QStringList RecordListPage::listingKey() const {
    return m_listing->key();
}

int RecordListPage::refreshCounter() const {
    return m_listing->refreshCounter();
}

void RecordListPage::refreshListing() {
    // Selection is held as row numbers, which would point at other records after the refresh.
    rowSelection()->clear();
    m_listing->refresh();
    m_view->scrollToTop();
}

// Rebuilds the rows from every page held, in page order, not just the first.
void RecordListPage::resetRows() {
    QList<RecordRow> rows;
    for (int i = 0; i < m_listing->state().pages.size(); ++i)
        rows.append(rowsOfPage(i));
    m_model->setRows(std::move(rows));
    QTimer::singleShot(0, this, &RecordListPage::maybeLoadMore);
}

// Fills a tall window step by step: an appended page schedules this check again, until the end is
// out of sight or the listing can't load more.
void RecordListPage::maybeLoadMore() {
    if (m_listing->canLoadMore() && m_view->endInSight())
        m_listing->loadMore();
}

void RecordListPage::onKey(RecordListView::Key key) {
    switch (key) {
    case RecordListView::Key::Open: {
        const QModelIndex current = m_view->currentIndex();
        // Passes -1 when there is no current row; a negative answer means nothing is opened.
        const int row = rowSelection()->rowToOpen(current.isValid() ? current.row() : -1);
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
        // Space acts on the current row, not on the whole selection.
        if (m_view->currentIndex().isValid())
            toggleRow(m_view->currentIndex().row());
        break;
    }
}

} // namespace zelvo

#include "moc_RecordListPage.cpp"
