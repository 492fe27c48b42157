/*
 * Assembles the file browser page and routes between its parts. The navigation holds the current
 * place and reports fetched rows; its signals fill the model, the table state and the crumbs.
 * Toolbar clicks, shortcuts and view gestures arrive as calls on the page, which works out the
 * rows meant and passes their entries to FileActions or emits a request signal for sharing,
 * downloading, previewing or uploading. Row numbers are checked against the model before use,
 * since the listing can change between a gesture and its handling.
 */
#include "files/ui/FilesPage.h"

#include "base/QueryCache.h"
#include "base/ServiceRegistry.h"
#include "base/TaskPool.h"
#include "files/DirectLinkService.h"
#include "files/FileFlows.h"
#include "files/FileService.h"
#include "files/FolderNavigation.h"
#include "files/ui/BreadcrumbBar.h"
#include "files/ui/FileActions.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileRowDelegate.h"
#include "files/ui/ListStyle.h"
#include "files/ui/OverlayFeedback.h"
#include "widgets/Icons.h"
#include "widgets/ListTable.h"
#include "widgets/RowSelection.h"
#include "widgets/Theme.h"
#include "widgets/ThumbnailLoader.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// The translucent layer shown while files from the desktop are dragged over the page.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        // The overlay is for show only; mouse events pass through to the widgets under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 215));
        const QPixmap icon =
            icons::pixmap(QStringLiteral("upload"), 96, theme::kPrimary, devicePixelRatioF());
        const QPoint centre = rect().center();
        // With the centre at y 300 the icon covers 210 to 306 and the text starts at 316, so the
        // pair sits around the middle of the page.
        p.drawPixmap(QRect(centre.x() - 48, centre.y() - 90, 96, 96), icon);
        p.setFont(theme::font(20, true));
        p.setPen(theme::kPrimary);
        p.drawText(QRect(0, centre.y() + 16, width(), 40), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("拖拽上传文件/文件夹"));
    }
};

} // namespace

FilesPage::Services FilesPage::registryServices(const QString& userId,
                                                std::shared_ptr<TaskPool> uploadSlots) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    Services services;
    services.files = registry.get<FileService>();
    services.directLinks = registry.get<DirectLinkService>();
    // A plain pointer: the shared one returned here is dropped at once, so the registry has to
    // keep the cache alive for as long as the page uses it.
    services.cache = registry.get<QueryCache>().get();
    services.userId = userId;
    services.uploadSlots = std::move(uploadSlots);
    return services;
}

FilesPage::FilesPage(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_feedback(m_services.feedback ? m_services.feedback : &OverlayFeedback::instance()) {
    // A caller may pass no pool; the page then makes its own, so the pointer is set from here on.
    if (!m_services.uploadSlots)
        m_services.uploadSlots = std::make_shared<TaskPool>(1);
    setAccessibleName(QString::fromUtf8(kRootFolderName));
    setAcceptDrops(true);
    // Created before build(), which already reads the trail for the crumbs, and before the
    // actions, which keep a pointer to it.
    m_navigation = new FolderNavigation(m_services.files, m_services.cache, this);
    m_actions = new FileActions({m_services.files, m_services.directLinks, m_feedback}, m_navigation, this);
    build();
    wire();
    // Comes last: rows and states reported before wire() has made the connections would be lost.
    m_navigation->start();
}

FilesPage::~FilesPage() {
    // Stop watching before the widgets go: the listing's signals reach them. Nothing the
    // children do while they are torn down may reach this half-destroyed page either.
    delete m_navigation;
    m_navigation = nullptr;
    // The selectionShown handler reads the toolbar and the selection, which must not happen while
    // the children are being deleted.
    m_table->disconnect(this);
}

// ---------------------------------------------------------------------------------------------
// Layout

void FilesPage::build() {
    QVBoxLayout* layout = liststyle::pageLayout(this);
    m_toolbar = new FilesToolbar(this);
    layout->addWidget(m_toolbar);
    layout->addWidget(buildHeaderRow());
    // The stretch of 1 gives the table the height left over by the two bars.
    layout->addWidget(buildTable(), 1);

    // Not part of the layout, since it has to cover the whole page; resizeEvent() and
    // showDesktopOverlay() size it.
    m_overlay = new DropOverlay(this);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // The shortcut works while the focus is on the page or inside it, so the same key can serve
    // another page in the window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &FilesPage::refreshListing);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, m_toolbar, &FilesToolbar::focusSearch);

    // Needs both the crumb bar and the navigation, so it waits until the header row is built.
    updateCrumbs();
}

QWidget* FilesPage::buildHeaderRow() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_crumbs = new BreadcrumbBar(bar);
    row->addWidget(m_crumbs, 1);
    m_refreshLinks = liststyle::secondaryButton(icons::icon(QStringLiteral("link"), QColor(0x42, 0x42, 0x42)),
                                                QStringLiteral("刷新所有直链"), bar);
    row->addWidget(m_refreshLinks);
    m_refresh = liststyle::iconButton(QStringLiteral("refresh"), QStringLiteral("刷新"), bar);
    row->addWidget(m_refresh);
    return bar;
}

QWidget* FilesPage::buildTable() {
    m_model = new FileListModel(this);
    // May be null; the view checks before connecting to it.
    m_thumbnails = m_services.thumbnails;
    m_view = new FileListView(m_model, m_thumbnails, this);
    // The header takes its widths from the delegate's constants, which keeps the titles above the
    // painted cells.
    m_table = new ListTable(m_view, rowSelection(),
                            {FileRowDelegate::kCheckWidth,
                             FileRowDelegate::kIconSize,
                             {{QStringLiteral("大小"), FileRowDelegate::kSizeWidth},
                              {QStringLiteral("创建时间"), FileRowDelegate::kDateWidth}},
                             0},
                            QStringLiteral("此文件夹为空"), this);
    // The rows were made before the header: Tab still reaches the select-all box first.
    QWidget::setTabOrder(m_table->selectAllBox(), m_view);
    m_table->loadingIndicator()->setAccessibleName(QStringLiteral("正在加载"));
    // Hiding the focused rows would hand the focus to the next control (the search box), and
    // Backspace would edit the search instead of going up: the placeholders take it, and their keys.
    m_table->keepFocusAcrossStates(this);
    return m_table;
}

void FilesPage::wire() {
    // Toolbar.
    connect(m_toolbar, &FilesToolbar::actionTriggered, this, &FilesPage::onAction);
    // The returned task is dropped: a QCoro task starts at once and runs on without anyone
    // awaiting it.
    connect(m_toolbar, &FilesToolbar::newFolderClicked, this, [this] { newFolder(); });
    connect(m_toolbar, &FilesToolbar::searchSubmitted, this, &FilesPage::submitSearch);
    // The folder is asked for at the click, so the upload goes to the folder shown then and not to
    // the one shown at wiring time.
    connect(m_toolbar, &FilesToolbar::uploadFilesClicked, this,
            [this] { emit uploadFilesRequested(m_navigation->folderId()); });
    connect(m_toolbar, &FilesToolbar::uploadFolderClicked, this,
            [this] { emit uploadFolderRequested(m_navigation->folderId()); });
    connect(m_crumbs, &BreadcrumbBar::crumbClicked, m_navigation, &FolderNavigation::clickCrumb);
    connect(m_refreshLinks, &QPushButton::clicked, this, [this] { refreshDirectLinks(); });
    connect(m_refresh, &QToolButton::clicked, this, &FilesPage::refreshListing);
    // The page answers its own signal: the toolbar and the row button both emit shareRequested,
    // and this connection opens the dialog.
    connect(this, &FilesPage::shareRequested, m_actions, &FileActions::share);

    // Navigation and the listing.
    connect(m_navigation, &FolderNavigation::placeChanged, this, &FilesPage::onPlaceChanged);
    connect(m_navigation, &FolderNavigation::rowsReset, this, [this] {
        m_model->setRows(m_navigation->rows());
        // A first page may be too short to fill the view, and then no scrolling would ever ask for
        // the next one.
        QTimer::singleShot(0, this, &FilesPage::maybeLoadMore);
    });
    connect(m_navigation, &FolderNavigation::rowsAppended, this, [this](const QList<FileEntry>& rows) {
        m_model->appendRows(rows);
        // A short page may leave the end in sight: look again once the view has laid out.
        QTimer::singleShot(0, this, &FilesPage::maybeLoadMore);
    });
    connect(m_navigation, &FolderNavigation::stateChanged, this, [this] {
        updateTableState();
        emit listingChanged();
    });
    // Captures the feedback pointer itself, so the handler does not go through the page.
    connect(m_navigation, &FolderNavigation::refused, this,
            [feedback = m_feedback](const QString& message) { feedback->showNotice(message); });

    // Selection: the action group follows the ticks as the select-all box does.
    connect(m_table, &ListTable::selectionShown, this,
            [this] { m_toolbar->setSelectionCount(rowSelection()->count()); });

    // The view's gestures.
    connect(m_view, &FileListView::rowClicked, this, &FilesPage::selectRow);
    connect(m_view, &FileListView::checkToggled, this, &FilesPage::toggleRow);
    connect(m_view, &FileListView::rowDoubleClicked, this, &FilesPage::activateRow);
    connect(m_view, &FileListView::rowButtonClicked, this, &FilesPage::onRowButton);
    connect(m_view, &FileListView::keyAction, this, &FilesPage::onKey);
    connect(m_view, &FileListView::nearEnd, this, &FilesPage::maybeLoadMore);
    connect(m_view, &FileListView::dragStarting, this, &FilesPage::beginInternalDrag);
    connect(m_view, &FileListView::dragFinished, this, &FilesPage::endInternalDrag);
    connect(m_view, &FileListView::dropOnRow, this, [this](int row) {
        // Leave the drag's own event loop first.
        QPointer<FilesPage> self(this);
        // The zero timer queues the move behind the drop event now being handled. With the page as
        // context, it is cancelled if the page goes first.
        QTimer::singleShot(0, this, [self, row] {
            if (self)
                self->dropOnRow(row);
        });
    });
}

bool FilesPage::eventFilter(QObject* watched, QEvent* event) {
    // With no rows shown, a placeholder has the focus and the view's key handling is out of reach,
    // so going up and escaping are repeated here. Returning true keeps the key from travelling
    // further.
    if (event->type() == QEvent::KeyPress && m_table->isPlaceholder(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            goUp();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            escape();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it is resized by hand.
    m_overlay->setGeometry(rect());
}

// ---------------------------------------------------------------------------------------------
// Listing

QString FilesPage::currentFolderId() const {
    return m_navigation->folderId();
}

QString FilesPage::currentFolderName() const {
    return m_navigation->folderName();
}

const QList<FilesPage::TrailCrumb>& FilesPage::breadcrumbTrail() const {
    // Gives the steps of the trail, whereas the bar is filled from its crumbs in updateCrumbs().
    return m_navigation->trail().steps();
}

QString FilesPage::searchKeyword() const {
    return m_navigation->keyword();
}

int FilesPage::refreshCounter() const {
    return m_navigation->refreshCounter();
}

QStringList FilesPage::listingKey() const {
    return m_navigation->listingKey();
}

// A reference into the model: its content changes with the listing, so copy it to keep it.
const QList<FileEntry>& FilesPage::shownEntries() const {
    return m_model->entries();
}

void FilesPage::updateTableState() {
    // The text is set before the state is shown, so an empty result appears with the right words
    // from the start: one for an empty folder, another for a search without hits.
    m_table->setEmptyText(m_navigation->keyword().isEmpty() ? QStringLiteral("此文件夹为空")
                                                            : QStringLiteral("没有找到相关文件"));
    m_table->showState(m_navigation->state());
}

QWidget* FilesPage::shownTableState() const {
    return m_table->shownState();
}

// Repeats itself through the signals: a loaded page is appended, which queues this check again,
// until the rows run past the view or there is nothing more to load. The null test covers the
// page's destruction.
void FilesPage::maybeLoadMore() {
    if (m_navigation && m_navigation->canLoadMore() && m_view->endInSight())
        m_navigation->loadMore();
}

// ---------------------------------------------------------------------------------------------
// Navigation

void FilesPage::onPlaceChanged() {
    // The ticks are row numbers of the previous place and would point at unrelated entries in the
    // new one.
    rowSelection()->clear();
    // The box follows the navigation: leaving a search empties it, since the keyword is empty
    // then.
    m_toolbar->setSearchText(m_navigation->keyword());
    updateCrumbs();
    m_view->scrollToTop();
}

// Copies the trail's crumbs into the bar's own type, so that the bar does not depend on the
// navigation's.
void FilesPage::updateCrumbs() {
    QList<BreadcrumbBar::Crumb> crumbs;
    for (const FolderTrail::Crumb& crumb : m_navigation->trail().crumbs())
        crumbs.append({crumb.text, crumb.clickable, crumb.link});
    m_crumbs->setCrumbs(crumbs);
}

void FilesPage::openFolder(const FileEntry& folder) {
    m_navigation->openFolder(folder);
}

void FilesPage::refreshListing() {
    m_navigation->refresh();
}

void FilesPage::submitSearch(const QString& text) {
    // The box shows the trimmed keyword even when the search stays the same.
    m_toolbar->setSearchText(text.trimmed());
    m_navigation->search(text);
}

void FilesPage::clickRootCrumb() {
    m_navigation->goToRoot();
}

void FilesPage::clickTrailCrumb(int index) {
    m_navigation->goBackTo(index);
}

void FilesPage::goUp() {
    m_navigation->goUp();
}

// Undoes one thing per press: with ticks set during a search, the first Escape clears the ticks
// and the second leaves the search. With neither, nothing happens.
void FilesPage::escape() {
    if (!selection().isEmpty())
        rowSelection()->clear();
    else if (!searchKeyword().isEmpty())
        goUp(); // out of the search, back to the folder it was started from
}

// ---------------------------------------------------------------------------------------------
// Selection and rows

QList<FileEntry> FilesPage::selectedEntries() const {
    return m_model->recordsAt(selection());
}

void FilesPage::activateRow(int row) {
    // Also catches the -1 that can come from the Open key when there is no row to open.
    if (row < 0 || row >= m_model->rowCount())
        return;
    selectRow(row);
    // A copy, not a reference: opening the folder can replace the model's rows while the entry is
    // still in use.
    const FileEntry entry = m_model->entry(row);
    if (entry.isFolder()) {
        openFolder(entry);
        return;
    }
    switch (entry.category) {
    case FileCategory::Image:
    case FileCategory::Audio:
    case FileCategory::Video:
        emit previewRequested(entry);
        break;
    default:
        break; // other files only stay selected
    }
}

void FilesPage::onAction(FilesToolbar::Action action) {
    switch (action) {
    case FilesToolbar::Action::Download:
        emit downloadRequested(selectedEntries());
        break;
    case FilesToolbar::Action::Share: {
        const QList<FileEntry> selected = selectedEntries();
        // The name is worked out from the whole selection here; the row's own share button uses
        // that entry's name.
        emit shareRequested(selected, fileflows::selectionShareName(selected));
        break;
    }
    case FilesToolbar::Action::Rename:
        // A new name fits one entry, so with none or several ticked nothing happens. The F2 key
        // follows the same rule.
        if (selection().size() == 1)
            renameRow(selection().first());
        break;
    case FilesToolbar::Action::Copy:
        openPicker(false);
        break;
    case FilesToolbar::Action::Move:
        openPicker(true);
        break;
    case FilesToolbar::Action::CopyLink:
        copyDirectLink();
        break;
    case FilesToolbar::Action::Delete:
        deleteSelection();
        break;
    }
}

void FilesPage::onRowButton(int row, FileListView::RowButton button) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Selects the row first, so that what the listing shows as selected agrees with what the
    // button acts on.
    selectRow(row);
    // Copied because the slots of the signals below may change the listing.
    const FileEntry entry = m_model->entry(row);
    switch (button) {
    case FileListView::RowButton::Share:
        emit shareRequested({entry}, entry.name);
        break;
    case FileListView::RowButton::Download:
        emit downloadRequested({entry});
        break;
    case FileListView::RowButton::Rename:
        renameRow(row);
        break;
    }
}

QStringList FilesPage::actionTitles() const {
    return m_toolbar->actionTitles();
}

QPushButton* FilesPage::actionButton(const QString& title) const {
    return m_toolbar->actionButton(title);
}

void FilesPage::onKey(FileListView::Key key) {
    switch (key) {
    case FileListView::Key::Open: {
        const QModelIndex current = m_view->currentIndex();
        // The selection has the say in which row opens; the current row is just offered, as -1
        // when there is none.
        activateRow(rowSelection()->rowToOpen(current.isValid() ? current.row() : -1));
        break;
    }
    case FileListView::Key::Up:
        goUp();
        break;
    case FileListView::Key::Delete:
        deleteSelection();
        break;
    case FileListView::Key::Rename:
        if (selection().size() == 1)
            renameRow(selection().first());
        break;
    case FileListView::Key::SelectAll:
        // Works on the rows loaded so far, as the model holds the fetched pages only.
        rowSelection()->selectAll();
        break;
    case FileListView::Key::Escape:
        escape();
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Flows: the page picks the rows, FileActions runs the flow.

void FilesPage::deleteSelection() {
    m_actions->deleteEntries(selectedEntries());
}

QCoro::Task<void> FilesPage::newFolder() {
    // Hands the flow's own task on instead of wrapping it in another coroutine; awaiting it awaits
    // the flow itself.
    return m_actions->newFolder();
}

QCoro::Task<void> FilesPage::renameRow(int row) {
    if (row < 0 || row >= m_model->rowCount())
        co_return;
    // rename() takes the entry by value, so a reload while the name is being asked for does not
    // change what gets renamed.
    co_await m_actions->rename(m_model->entry(row));
}

QCoro::Task<void> FilesPage::copyDirectLink() {
    const QList<FileEntry> selected = selectedEntries();
    // A direct link belongs to one entry; no selection or a larger one ends the flow quietly.
    if (selected.size() != 1)
        co_return;
    co_await m_actions->copyDirectLink(selected.first());
}

QCoro::Task<void> FilesPage::refreshDirectLinks() {
    return m_actions->refreshDirectLinks();
}

FolderPicker* FilesPage::openPicker(bool move) {
    return m_actions->openPicker(move, selectedEntries());
}

// ---------------------------------------------------------------------------------------------
// Internal drag and drop

void FilesPage::beginInternalDrag(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_internalDrag = true;
    // A ticked row drags the whole selection, an unticked one replaces it. With rows 2 and 5
    // ticked, dragging 5 takes both, while dragging 3 leaves just 3 ticked and takes that.
    if (selection().isEmpty() || !rowSelection()->contains(row))
        rowSelection()->setRows({row});
    // Kept apart from the live selection, which may change before the drop is handled.
    m_draggedSet = selection();
    // Runs inside the view's dragStarting signal; the view reads the row and count as soon as this
    // slot returns, to build the drag picture.
    m_view->setDragSource(row, int(m_draggedSet.size()));
    m_view->setInternalDragActive(true);
}

void FilesPage::endInternalDrag() {
    // m_draggedSet stays as it is, because dropOnRow() can run after the drag has ended and still
    // needs it.
    m_internalDrag = false;
    m_view->setInternalDragActive(false);
}

// Empty unless one of our own drags is over a folder row; the upper bound guards against a listing
// that shrank meanwhile.
std::optional<QString> FilesPage::dropTargetName() const {
    const int row = m_view->dropTargetRow();
    if (!m_internalDrag || row < 0 || row >= m_model->rowCount())
        return std::nullopt;
    return m_model->entry(row).name;
}

QCoro::Task<void> FilesPage::dropOnRow(int target) {
    // Checked again because the drop was queued and the rows may have changed since.
    if (target < 0 || target >= m_model->rowCount())
        co_return;
    // Rows and entries both go along: the row numbers show whether the target is one of the
    // dragged rows, the entries are what gets moved.
    co_await m_actions->dragMove(m_draggedSet, target, m_model->recordsAt(m_draggedSet),
                                 m_model->entry(target));
}

// ---------------------------------------------------------------------------------------------
// Desktop drag and the upload menu

void FilesPage::showDesktopOverlay(bool shown) {
    // The flag is the memory of an accepted drag: dragMoveEvent() and dropEvent() test it instead
    // of looking at the data again.
    m_desktopDrag = shown;
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(shown);
    // Raised on each showing, so that it lies above sibling widgets whatever their order.
    if (shown)
        m_overlay->raise();
}

void FilesPage::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // The view ignores foreign formats, so desktop files come up to the page. Our own rows are
    // turned away here even if they carried URLs, or they would be taken for an upload.
    if (mime->hasFormat(QString::fromLatin1(FileListView::kDragMimeType)) || !mime->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    showDesktopOverlay(true);
}

void FilesPage::dragMoveEvent(QDragMoveEvent* event) {
    if (m_desktopDrag)
        event->acceptProposedAction();
    else
        event->ignore();
}

void FilesPage::dragLeaveEvent(QDragLeaveEvent* event) {
    showDesktopOverlay(false);
    event->accept();
}

void FilesPage::dropEvent(QDropEvent* event) {
    // Has to be tested before the overlay is hidden, which resets the flag.
    if (!m_desktopDrag) {
        event->ignore();
        return;
    }
    showDesktopOverlay(false);
    event->acceptProposedAction();
    // The folder is read at the drop, so the files go to the place shown at that moment.
    emit itemsDropped(event->mimeData()->urls(), m_services.userId, m_navigation->folderId());
}

QPoint FilesPage::uploadMenuPosition(const QRect& button, const QSize& window) {
    return FilesToolbar::uploadMenuPosition(button, window);
}

void FilesPage::openUploadMenu() {
    m_toolbar->openUploadMenu();
}

// The menu and the controls returned below belong to the toolbar: callers may use them while the
// page lives but must not delete them.
QFrame* FilesPage::uploadMenu() const {
    return m_toolbar->uploadMenu();
}

QLineEdit* FilesPage::searchField() const {
    return m_toolbar->searchField();
}

QToolButton* FilesPage::searchButton() const {
    return m_toolbar->searchButton();
}

QPushButton* FilesPage::uploadButton() const {
    return m_toolbar->uploadButton();
}

QPushButton* FilesPage::newFolderButton() const {
    return m_toolbar->newFolderButton();
}

QWidget* FilesPage::actionGroup() const {
    return m_toolbar->actionGroup();
}

} // namespace zelvo

#include "moc_FilesPage.cpp"
