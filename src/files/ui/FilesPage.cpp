#include "files/ui/FilesPage.h"

#include "base/DisplayName.h"

#include "base/QueryCache.h"
#include "base/ServiceRegistry.h"
#include "widgets/CircularProgress.h"
#include "widgets/Icons.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"
#include "files/ActionFlow.h"
#include "files/DirectLinkService.h"
#include "files/FileFlows.h"
#include "files/FileListing.h"
#include "files/FileService.h"
#include "files/ui/BreadcrumbBar.h"
#include "files/ui/DirectLinkDialog.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileRowDelegate.h"
#include "files/ui/FolderPicker.h"
#include "files/ui/OverlayFeedback.h"
#include "base/TaskPool.h"
#include "files/ui/ThumbnailLoader.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

const QString kDownload = QStringLiteral("下载");
const QString kShare = QStringLiteral("分享");
const QString kRename = QStringLiteral("重命名");
const QString kCopy = QStringLiteral("复制");
const QString kMove = QStringLiteral("移动");
const QString kCopyLink = QStringLiteral("复制直链");
const QString kDelete = QStringLiteral("删除");

QString rootId() {
    return QString::fromLatin1(kRootFolderId);
}

QString rootName() {
    return QString::fromUtf8(kRootFolderName);
}

QToolButton* iconButton(QWidget* parent, const QString& icon, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setIcon(icons::icon(icon, QColor(0x42, 0x42, 0x42)));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The translucent layer shown while files from the desktop are dragged over the page.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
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
    services.cache = registry.get<QueryCache>().get();
    services.userId = userId;
    services.uploadSlots = std::move(uploadSlots);
    return services;
}

FilesPage::FilesPage(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_feedback(m_services.feedback ? m_services.feedback : &OverlayFeedback::instance()),
      m_folderId(rootId()), m_folderName(rootName()) {
    if (!m_services.uploadSlots)
        m_services.uploadSlots = std::make_shared<TaskPool>(1);
    setAccessibleName(rootName());
    setAcceptDrops(true);
    setAutoFillBackground(true);
    build();
    watchListing();
}

FilesPage::~FilesPage() {
    // Stop watching before the widgets go: the observer's signals reach them.
    m_observer.reset();
}

// ---------------------------------------------------------------------------------------------
// Layout

void FilesPage::build() {
    icons::ensureAssets();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(8);
    layout->addWidget(buildToolbar());
    layout->addWidget(buildHeaderRow());
    layout->addWidget(buildTable(), 1);

    m_overlay = new DropOverlay(this);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &FilesPage::refreshListing);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    updateCrumbs();
    updateActions();
}

QWidget* FilesPage::buildToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_upload = new QPushButton(icons::icon(QStringLiteral("upload"), Qt::white), QStringLiteral("上传"), bar);
    m_upload->setObjectName(QStringLiteral("primaryButton"));
    m_upload->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                           "border-radius: 6px; padding: 6px 14px; }"
                                           "QPushButton:hover { background: #1E88E5; }")
                                .arg(theme::kPrimary.name()));
    m_upload->setCursor(Qt::PointingHandCursor);
    connect(m_upload, &QPushButton::clicked, this, &FilesPage::openUploadMenu);
    row->addWidget(m_upload);

    m_newFolder = new QPushButton(icons::icon(QStringLiteral("folder-plus"), QColor(0x42, 0x42, 0x42)),
                                  QString::fromUtf8(fileflows::kNewFolderTitle), bar);
    connect(m_newFolder, &QPushButton::clicked, this, [this] { newFolder(); });
    row->addWidget(m_newFolder);

    // The selection's action group: one segmented row, each button present only under its rule.
    m_actions = new QFrame(bar);
    m_actions->setObjectName(QStringLiteral("actionGroup"));
    m_actions->setStyleSheet(QStringLiteral(
        "#actionGroup { border: 1px solid #BDBDBD; border-radius: 6px; }"
        "#actionGroup QPushButton { border: none; border-right: 1px solid #E0E0E0; padding: 6px 10px; "
        "background: transparent; }"
        "#actionGroup QPushButton:hover { background: #F5F5F5; }"));
    auto* group = new QHBoxLayout(m_actions);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    const QList<std::pair<QString, QString>> actions{
        {kDownload, QStringLiteral("download")}, {kShare, QStringLiteral("share")},
        {kRename, QStringLiteral("edit")},       {kCopy, QStringLiteral("copy")},
        {kMove, QStringLiteral("move")},         {kCopyLink, QStringLiteral("link")},
        {kDelete, QStringLiteral("trash")}};
    for (const auto& [title, icon] : actions) {
        auto* button = new QPushButton(icons::icon(icon, QColor(0x42, 0x42, 0x42)), title, m_actions);
        button->setCursor(Qt::PointingHandCursor);
        group->addWidget(button);
        m_actionButtons.append(button);
    }
    connect(actionButton(kDownload), &QPushButton::clicked, this,
            [this] { emit downloadRequested(m_model->selectedEntries()); });
    connect(actionButton(kShare), &QPushButton::clicked, this, [this] {
        const QList<FileEntry> selected = m_model->selectedEntries();
        emit shareRequested(selected, fileflows::selectionShareName(selected));
    });
    connect(actionButton(kRename), &QPushButton::clicked, this, [this] {
        if (selection().size() == 1)
            renameRow(selection().first());
    });
    connect(actionButton(kCopy), &QPushButton::clicked, this, [this] { openPicker(false); });
    connect(actionButton(kMove), &QPushButton::clicked, this, [this] { openPicker(true); });
    connect(actionButton(kCopyLink), &QPushButton::clicked, this, [this] { copyDirectLink(); });
    connect(actionButton(kDelete), &QPushButton::clicked, this, &FilesPage::deleteSelection);
    row->addWidget(m_actions);

    row->addStretch(1);

    auto* searchBox = new QFrame(bar);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setFixedWidth(kSearchWidth);
    searchBox->setStyleSheet(
        QStringLiteral("#searchBox { border: 1px solid #BDBDBD; border-radius: 6px; background: white; }"
                       "#searchBox QLineEdit { border: none; background: transparent; padding: 4px 6px; }"));
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(2, 0, 2, 0);
    searchRow->setSpacing(0);
    m_search = new QLineEdit(searchBox);
    m_search->setPlaceholderText(QStringLiteral("搜索文件"));
    m_search->setAccessibleName(QStringLiteral("搜索文件"));
    m_searchButton = iconButton(searchBox, QStringLiteral("search"), QStringLiteral("搜索"));
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_searchButton);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { submitSearch(m_search->text()); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { submitSearch(m_search->text()); });
    row->addWidget(searchBox);
    return bar;
}

QWidget* FilesPage::buildHeaderRow() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_crumbs = new BreadcrumbBar(bar);
    connect(m_crumbs, &BreadcrumbBar::crumbClicked, this, [this](int index) {
        if (index == 0)
            clickRootCrumb();
        else
            clickTrailCrumb(index - 1);
    });
    row->addWidget(m_crumbs, 1);
    m_refreshLinks = new QPushButton(QStringLiteral("刷新所有直链"), bar);
    connect(m_refreshLinks, &QPushButton::clicked, this, [this] { refreshDirectLinks(); });
    row->addWidget(m_refreshLinks);
    m_refresh = iconButton(bar, QStringLiteral("refresh"), QStringLiteral("刷新"));
    connect(m_refresh, &QToolButton::clicked, this, &FilesPage::refreshListing);
    row->addWidget(m_refresh);
    return bar;
}

QWidget* FilesPage::buildTable() {
    auto* area = new QWidget(this);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The column header row with the select-all checkbox.
    auto* header = new QWidget(area);
    header->setFixedHeight(kHeaderHeight);
    header->setObjectName(QStringLiteral("listHeader"));
    header->setStyleSheet(QStringLiteral("#listHeader { border-bottom: 1px solid #EEEEEE; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    auto* checkCell = new QWidget(header);
    checkCell->setFixedWidth(FileRowDelegate::kCheckWidth);
    auto* checkLayout = new QHBoxLayout(checkCell);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    m_selectAll = new QCheckBox(checkCell);
    m_selectAll->setAccessibleName(QStringLiteral("全选"));
    checkLayout->addWidget(m_selectAll, 0, Qt::AlignCenter);
    connect(m_selectAll, &QCheckBox::clicked, this, &FilesPage::setAllSelected);
    headerRow->addWidget(checkCell);
    const auto columnLabel = [header](const QString& text, int width) {
        auto* label = new QLabel(text, header);
        label->setStyleSheet(QStringLiteral("color: #616161; font-weight: bold; padding-left: 4px;"));
        if (width > 0)
            label->setFixedWidth(width);
        return label;
    };
    headerRow->addSpacing(FileRowDelegate::kIconSize + 10 - 4);
    headerRow->addWidget(columnLabel(QStringLiteral("文件名"), 0), 1);
    headerRow->addWidget(columnLabel(QStringLiteral("大小"), FileRowDelegate::kSizeWidth));
    headerRow->addWidget(columnLabel(QStringLiteral("创建时间"), FileRowDelegate::kDateWidth));
    layout->addWidget(header);

    m_table = new QStackedWidget(area);
    m_loadingPage = new QWidget(m_table);
    auto* loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addWidget(new CircularProgress(m_loadingPage), 0, Qt::AlignCenter);
    m_error = new QLabel(m_table);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 14px;"));

    m_listPage = new QWidget(m_table);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_model = new FileListModel(this);
    m_thumbnails = new ThumbnailLoader(this, m_services.thumbnailCacheDir);
    m_view = new FileListView(m_model, m_thumbnails, m_listPage);
    listLayout->addWidget(m_view, 1);
    m_more = new QWidget(m_listPage);
    auto* moreLayout = new QHBoxLayout(m_more);
    moreLayout->setContentsMargins(0, 6, 0, 6);
    moreLayout->addWidget(new CircularProgress(m_more, 24), 0, Qt::AlignCenter);
    m_more->hide();
    listLayout->addWidget(m_more);

    m_table->addWidget(m_loadingPage);
    m_table->addWidget(m_error);
    m_table->addWidget(m_listPage);
    layout->addWidget(m_table, 1);

    connect(m_model, &FileListModel::selectionChanged, this, &FilesPage::updateActions);
    connect(m_view, &FileListView::rowClicked, this, &FilesPage::selectRow);
    connect(m_view, &FileListView::checkToggled, this, &FilesPage::toggleRow);
    connect(m_view, &FileListView::rowDoubleClicked, this, &FilesPage::activateRow);
    connect(m_view, &FileListView::rowButtonClicked, this, [this](int row, FileListView::RowButton button) {
        if (row < 0 || row >= m_model->rowCount())
            return;
        selectRow(row);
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
    });
    connect(m_view, &FileListView::keyAction, this, &FilesPage::onKey);
    connect(m_view, &FileListView::nearEnd, this, &FilesPage::maybeLoadMore);
    connect(m_view, &FileListView::dragStarting, this, &FilesPage::beginInternalDrag);
    connect(m_view, &FileListView::dragFinished, this, &FilesPage::endInternalDrag);
    connect(m_view, &FileListView::dropOnRow, this, [this](int row) {
        // Leave the drag's own event loop first.
        QPointer<FilesPage> self(this);
        QTimer::singleShot(0, this, [self, row] {
            if (self)
                self->dropOnRow(row);
        });
    });
    return area;
}

void FilesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

// ---------------------------------------------------------------------------------------------
// Listing

QStringList FilesPage::listingKey() const {
    return filesListingKey(m_folderId, m_counter, m_keyword);
}

const QList<FileEntry>& FilesPage::shownEntries() const {
    return m_model->entries();
}

const QList<int>& FilesPage::selection() const {
    return m_model->selection();
}

void FilesPage::watchListing() {
    const QueryKey key = listingKey();
    if (m_observer && m_observer->key() == key)
        return;
    QPointer<FilesPage> self(this);
    ActionFeedback* feedback = m_feedback;
    auto fetcher =
        browserPageFetcher(m_services.files, m_folderId, m_keyword, [self, feedback](const QString& msg) {
            if (self)
                feedback->showNotice(msg);
        });
    // The new observer first, so that a listing shared by both keys is not dropped in between.
    std::unique_ptr<QueryObserver> observer = m_services.cache->watch(key, std::move(fetcher));
    m_observer = std::move(observer);
    connect(m_observer.get(), &QueryObserver::pageAppended, this, &FilesPage::onPageAppended);
    connect(m_observer.get(), &QueryObserver::pagesReset, this, &FilesPage::onPagesReset);
    connect(m_observer.get(), &QueryObserver::changed, this, [this] {
        updateTableState();
        emit listingChanged();
    });
    syncFromState();
}

void FilesPage::syncFromState() {
    QList<FileEntry> items;
    for (const QueryPage& page : m_observer->state().pages)
        items.append(page.itemsAs<QList<FileEntry>>());
    m_model->setEntries(std::move(items));
    updateTableState();
    emit listingChanged();
    QTimer::singleShot(0, this, &FilesPage::maybeLoadMore);
}

void FilesPage::onPageAppended(int pageIndex) {
    const QueryState& state = m_observer->state();
    qsizetype before = 0;
    for (int i = 0; i < pageIndex && i < state.pages.size(); ++i)
        before += state.pages[i].itemCount;
    if (pageIndex >= state.pages.size() || before != m_model->rowCount()) {
        onPagesReset();
        return;
    }
    m_model->appendEntries(state.pages[pageIndex].itemsAs<QList<FileEntry>>());
    // A short page may leave the end in sight: look again once the view has laid out.
    QTimer::singleShot(0, this, &FilesPage::maybeLoadMore);
}

void FilesPage::onPagesReset() {
    QList<FileEntry> items;
    for (const QueryPage& page : m_observer->state().pages)
        items.append(page.itemsAs<QList<FileEntry>>());
    m_model->setEntries(std::move(items));
    QTimer::singleShot(0, this, &FilesPage::maybeLoadMore);
}

void FilesPage::updateTableState() {
    const QueryState& state = m_observer->state();
    if (state.status == QueryStatus::Error) {
        m_error->setText(QStringLiteral("Error: ") + state.errorText);
        m_table->setCurrentWidget(m_error);
    } else if (state.pages.isEmpty()) {
        m_table->setCurrentWidget(m_loadingPage);
    } else {
        m_table->setCurrentWidget(m_listPage);
    }
    m_more->setVisible(state.isFetchingNextPage);
}

QWidget* FilesPage::shownTableState() const {
    return m_table->currentWidget();
}

void FilesPage::maybeLoadMore() {
    if (!m_observer)
        return;
    const QueryState& state = m_observer->state();
    // Hidden, the view has no scroll range yet; showing it lays it out and asks again.
    if (state.isFetching || !state.hasNextPage() || !m_view->isVisible())
        return;
    m_view->layoutNow();
    const QScrollBar* bar = m_view->verticalScrollBar();
    if (bar->maximum() - bar->value() > FileListView::kLoadMoreDistance)
        return;
    m_observer->fetchNextPage();
}

void FilesPage::scrollToTop() {
    m_view->scrollToTop();
}

// ---------------------------------------------------------------------------------------------
// Navigation

bool FilesPage::isAtRoot() const {
    return m_keyword.isEmpty() && m_trail.isEmpty() && m_folderId == rootId();
}

void FilesPage::updateCrumbs() {
    QList<BreadcrumbBar::Crumb> crumbs{{rootName(), true, !isAtRoot()}};
    for (const TrailCrumb& crumb : std::as_const(m_trail)) {
        const QString name =
            crumb.name.isEmpty() && crumb.isSearch() ? QStringLiteral("搜索结果") : displayName(crumb.name);
        crumbs.append({name, true, true});
    }
    if (!m_keyword.isEmpty())
        crumbs.append({QStringLiteral("搜索：") + m_keyword, false, false});
    else if (m_folderId != rootId())
        crumbs.append({displayName(m_folderName), false, false});
    m_crumbs->setCrumbs(crumbs);
}

void FilesPage::setKeyword(const QString& keyword) {
    m_keyword = keyword;
    if (m_search->text() != keyword)
        m_search->setText(keyword);
}

void FilesPage::openFolder(const FileEntry& folder) {
    if (!m_keyword.isEmpty()) {
        m_trail.append({QStringLiteral("search"), QStringLiteral("搜索结果"), m_keyword});
        setKeyword({});
    } else if (m_folderId != rootId()) {
        m_trail.append({m_folderId, m_folderName, std::nullopt});
    }
    m_folderId = folder.id;
    m_folderName = folder.name;
    m_model->clearSelection();
    updateCrumbs();
    watchListing();
    scrollToTop();
}

void FilesPage::refreshListing() {
    m_model->clearSelection();
    m_services.cache->removeByPrefix(filesFolderPrefix(m_folderId));
    ++m_counter;
    watchListing();
    scrollToTop();
}

void FilesPage::submitSearch(const QString& text) {
    const QString keyword = text.trimmed();
    if (m_search->text() != keyword)
        m_search->setText(keyword);
    if (keyword == m_keyword)
        return;
    m_keyword = keyword;
    m_model->clearSelection();
    updateCrumbs();
    watchListing();
    scrollToTop();
}

void FilesPage::clickRootCrumb() {
    setKeyword({});
    m_folderId = rootId();
    m_folderName = rootName();
    m_trail.clear();
    m_model->clearSelection();
    updateCrumbs();
    watchListing();
    scrollToTop();
}

void FilesPage::clickTrailCrumb(int index) {
    if (index < 0 || index >= m_trail.size())
        return;
    const TrailCrumb crumb = m_trail.at(index);
    m_trail = m_trail.mid(0, index);
    if (crumb.isSearch()) {
        setKeyword(crumb.searchKeyword.value_or(QString()));
        m_folderId = rootId();
        m_folderName = rootName();
    } else {
        m_folderId = crumb.id;
        m_folderName = crumb.name;
        if (!m_keyword.isEmpty())
            setKeyword({});
    }
    m_model->clearSelection();
    updateCrumbs();
    watchListing();
    scrollToTop();
}

void FilesPage::goUp() {
    if (!m_trail.isEmpty())
        clickTrailCrumb(int(m_trail.size()) - 1);
    else if (!isAtRoot())
        clickRootCrumb();
}

// ---------------------------------------------------------------------------------------------
// Selection and rows

void FilesPage::selectRow(int row) {
    if (row < 0 || row >= m_model->rowCount() || m_model->isSelected(row))
        return;
    m_model->setSelection({row});
}

void FilesPage::toggleRow(int row) {
    m_model->toggle(row);
}

void FilesPage::setAllSelected(bool all) {
    if (all)
        m_model->selectAll();
    else
        m_model->clearSelection();
}

void FilesPage::activateRow(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    selectRow(row);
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

QStringList FilesPage::actionTitles() const {
    QStringList titles;
    for (QPushButton* button : m_actionButtons)
        if (!button->isHidden() && !m_actions->isHidden())
            titles.append(button->text());
    return titles;
}

QPushButton* FilesPage::actionButton(const QString& title) const {
    for (QPushButton* button : m_actionButtons)
        if (button->text() == title)
            return button;
    return nullptr;
}

void FilesPage::updateActions() {
    const qsizetype count = selection().size();
    m_actions->setVisible(count > 0);
    actionButton(kRename)->setVisible(count == 1);
    actionButton(kCopyLink)->setVisible(count == 1);
    const QSignalBlocker blocker(m_selectAll);
    m_selectAll->setChecked(count > 0 && count == m_model->rowCount());
}

void FilesPage::onKey(FileListView::Key key) {
    switch (key) {
    case FileListView::Key::Open: {
        int row = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
        if (!selection().isEmpty() && (row < 0 || !m_model->isSelected(row)))
            row = selection().first();
        activateRow(row);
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
        m_model->selectAll();
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Flows

void FilesPage::deleteSelection() {
    const QList<FileEntry> selected = m_model->selectedEntries();
    if (selected.isEmpty())
        return;
    QPointer<FilesPage> self(this);
    auto service = m_services.files;
    ActionFeedback* feedback = m_feedback;
    const QStringList ids = fileflows::idsOf(selected);
    OverlayLayer::confirm(fileflows::deleteConfirmText(int(selected.size())), [self, service, feedback, ids] {
        ActionFlow flow;
        flow.texts = fileflows::deleteTexts();
        flow.operation = [service, ids] { return service->deleteFilesByIds(ids); };
        flow.followUp = [self](const ApiResult&) {
            if (self)
                self->refreshListing(); // clears the selection too
        };
        runAction(*feedback, std::move(flow));
    });
}

QCoro::Task<void> FilesPage::newFolder() {
    QPointer<FilesPage> self(this);
    const std::optional<QString> input = co_await OverlayLayer::askText(
        this, QString::fromUtf8(fileflows::kNewFolderHint), QString::fromUtf8(fileflows::kNewFolderTitle));
    if (!self)
        co_return;
    const fileflows::NameCheck check = fileflows::checkNewFolderName(input);
    if (!check.name) {
        if (!check.notice.isEmpty())
            m_feedback->showNotice(check.notice);
        co_return;
    }
    auto service = m_services.files;
    const QString name = *check.name;
    const QString parent = m_folderId;
    ActionFlow flow;
    flow.texts = fileflows::newFolderTexts();
    flow.operation = [service, name, parent] { return service->createFolder(name, parent); };
    flow.followUp = [self](const ApiResult&) {
        if (self)
            self->refreshListing();
    };
    co_await runAction(*m_feedback, std::move(flow));
}

QCoro::Task<void> FilesPage::renameRow(int row) {
    if (row < 0 || row >= m_model->rowCount())
        co_return;
    QPointer<FilesPage> self(this);
    ActionFeedback* feedback = m_feedback;
    const FileEntry entry = m_model->entry(row);
    // The folder shown now (a search keeps the folder it started from).
    const QString shownFolder = m_folderId;
    const std::optional<QString> input =
        co_await OverlayLayer::askText(this, QString::fromUtf8(fileflows::kRenameHint),
                                       QString::fromUtf8(fileflows::kRenameTitle), entry.name);
    if (!self)
        co_return;
    const fileflows::NameCheck check = fileflows::checkRename(input, entry.name);
    if (!check.name) {
        if (!check.notice.isEmpty())
            feedback->showNotice(check.notice);
        co_return;
    }
    auto service = m_services.files;
    const QString name = *check.name;
    ActionFlow flow;
    flow.texts = fileflows::renameTexts();
    flow.operation = [service, entry, shownFolder, name] {
        return service->updateFileName(entry.id, shownFolder, name);
    };
    flow.followUp = [self](const ApiResult&) {
        if (self) {
            ++self->m_counter;
            self->watchListing();
        }
    };
    flow.noticesAllowed = [self] { return !self.isNull(); };
    co_await runAction(*feedback, std::move(flow));
}

QCoro::Task<void> FilesPage::copyDirectLink() {
    const QList<FileEntry> selected = m_model->selectedEntries();
    if (selected.size() != 1)
        co_return;
    QPointer<FilesPage> self(this);
    ActionFeedback* feedback = m_feedback;
    auto service = m_services.files;
    const QString id = selected.first().id;
    ActionFlow flow;
    flow.texts = fileflows::copyDirectLinkTexts();
    flow.operation = [service, id] { return service->getFileDirectUrl(id); };
    flow.followUp = [self, feedback](const ApiResult& result) {
        const QString link = FileService::directLinkOf(result);
        if (!self)
            return;
        auto* dialog = new DirectLinkDialog(link, *feedback, self->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    };
    co_await runAction(*feedback, std::move(flow));
}

QCoro::Task<void> FilesPage::refreshDirectLinks() {
    auto service = m_services.directLinks;
    ActionFlow flow;
    flow.texts = fileflows::refreshDirectLinksTexts();
    flow.operation = [service] { return service->createCacheTask(); };
    co_await runAction(*m_feedback, std::move(flow));
}

FolderPicker* FilesPage::openPicker(bool move) {
    const QList<FileEntry> selected = m_model->selectedEntries();
    if (selected.isEmpty())
        return nullptr;
    QPointer<FilesPage> self(this);
    auto* picker = new FolderPicker(
        move ? FolderPicker::Mode::Move : FolderPicker::Mode::Copy, selected, m_services.files, *m_feedback,
        [self] {
            if (self)
                self->refreshListing();
        },
        window());
    // Deleted later than its own finished signal, so that a flow still awaiting in it can end.
    connect(picker, &QDialog::finished, picker, &QObject::deleteLater, Qt::QueuedConnection);
    picker->start();
    return picker;
}

// ---------------------------------------------------------------------------------------------
// Internal drag and drop

void FilesPage::beginInternalDrag(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_internalDrag = true;
    if (selection().isEmpty() || !m_model->isSelected(row))
        m_model->setSelection({row});
    m_draggedSet = selection();
    m_view->setDragSource(row, int(m_draggedSet.size()));
    m_view->setInternalDragActive(true);
}

void FilesPage::endInternalDrag() {
    m_internalDrag = false;
    m_view->setInternalDragActive(false);
}

std::optional<QString> FilesPage::dropTargetName() const {
    const int row = m_model->dropTargetRow();
    if (!m_internalDrag || row < 0 || row >= m_model->rowCount())
        return std::nullopt;
    return m_model->entry(row).name;
}

QCoro::Task<void> FilesPage::dropOnRow(int target) {
    if (target < 0 || target >= m_model->rowCount())
        co_return;
    const QList<int> dragged = m_draggedSet;
    const FileEntry folder = m_model->entry(target);
    if (const auto refusal = fileflows::dragMoveRefusal(dragged, target, folder.isFolder())) {
        m_feedback->showNotice(*refusal);
        co_return;
    }
    QList<FileEntry> entries;
    for (int row : dragged)
        if (row >= 0 && row < m_model->rowCount())
            entries.append(m_model->entry(row));
    QPointer<FilesPage> self(this);
    auto service = m_services.files;
    const QStringList ids = fileflows::idsOf(entries);
    ActionFlow flow;
    flow.texts = fileflows::dragMoveTexts();
    flow.operation = [service, ids, folder] { return service->moveFiles(ids, folder.id); };
    flow.followUp = [self](const ApiResult&) {
        if (!self)
            return;
        ++self->m_counter;
        self->watchListing();
        self->m_model->clearSelection();
    };
    co_await runAction(*m_feedback, std::move(flow));
}

// ---------------------------------------------------------------------------------------------
// Desktop drag and the upload menu

void FilesPage::showDesktopOverlay(bool shown) {
    m_desktopDrag = shown;
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(shown);
    if (shown)
        m_overlay->raise();
}

void FilesPage::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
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
    if (!m_desktopDrag) {
        event->ignore();
        return;
    }
    showDesktopOverlay(false);
    event->acceptProposedAction();
    emit itemsDropped(event->mimeData()->urls(), m_services.userId, m_folderId);
}

QPoint FilesPage::uploadMenuPosition(const QRect& button, const QSize& window) {
    constexpr int kGap = 5;
    constexpr int kMargin = 8;
    int x = button.left();
    int y = button.bottom() + 1 + kGap;
    if (x + kMenuWidth > window.width() - kMargin)
        x = window.width() - kMenuWidth - kMargin;
    if (y + kMenuHeight > window.height() - kMargin)
        y = button.top() - kMenuHeight - kGap;
    return {x, y};
}

void FilesPage::openUploadMenu() {
    if (m_menu) {
        m_menu->close();
        m_menu->deleteLater();
    }
    auto* menu = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("uploadMenu"));
    menu->setStyleSheet(
        QStringLiteral("#uploadMenu { background: white; border: 1px solid #E0E0E0; border-radius: 6px; }"
                       "#uploadMenu QPushButton { border: none; text-align: left; padding: 6px 12px; }"
                       "#uploadMenu QPushButton:hover { background: #F5F5F5; }"));
    menu->setFixedSize(kMenuWidth, kMenuHeight);
    auto* layout = new QVBoxLayout(menu);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    auto* files = new QPushButton(QStringLiteral("上传文件"), menu);
    auto* folder = new QPushButton(QStringLiteral("上传文件夹"), menu);
    layout->addWidget(files);
    layout->addWidget(folder);
    connect(files, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        emit uploadFilesRequested(m_folderId);
    });
    connect(folder, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        emit uploadFolderRequested(m_folderId);
    });
    QWidget* top = window();
    const QRect button(m_upload->mapTo(top, QPoint(0, 0)), m_upload->size());
    menu->move(top->mapToGlobal(uploadMenuPosition(button, top->size())));
    m_menu = menu;
    menu->show();
}

} // namespace zelvo
