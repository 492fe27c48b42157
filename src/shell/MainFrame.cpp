/*
 * Builds the signed-in window: a rail of sections, a column of pages and a content stack, all
 * driven by one static table. Choosing a section or page changes two indexes, and showContent()
 * turns them into a widget that pageWidget() builds on first use and keeps. Pages borrow the
 * cache, upload slot and thumbnails of the frame's AccountScope, so they are deleted before that
 * scope whenever the user changes or the frame goes. Services come from the process-wide registry,
 * and a page whose services are absent becomes a placeholder. Switching account and leaving the
 * application start in the account menu and pass through a confirmation.
 */
#include "shell/MainFrame.h"

#include "account/AuthState.h"
#include "account/SessionStore.h"
#include "account/ui/AccountSummary.h"
#include "account/ui/ProfileDialog.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "base/TransferCounts.h"
#include "shell/AccountMenu.h"
#include "shell/AccountScope.h"
#include "widgets/Badge.h"
#include "shell/HomeGate.h"
#include "widgets/Icons.h"
#include "shell/NavItem.h"
#include "widgets/OverlayLayer.h"
#include "shell/RailAccountButton.h"
#include "widgets/Theme.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ShareService.h"
#include "files/ui/DirectLinksPage.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/download/ui/SettingsDialog.h"
#include "files/ui/FilesPage.h"
#include "preview/ui/PreviewLauncher.h"
#include "files/ui/RecycleBinPage.h"
#include "files/ui/SharesPage.h"
#include "files/ui/OverlayFeedback.h"
#include "transfer/upload/UploadFeedback.h"
#include "transfer/upload/UploadManager.h"
#include "transfer/upload/ui/UploadListPage.h"
#include <QFileDialog>
#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace zelvo {

namespace {

// The page table: what each entry of the page column shows. A page without a maker is still being
// built and shows "正在建设中...".
using PageMaker = QWidget* (*)(const AccountScope& account);
// Titles and icons are UTF-8 literals, so they are read with fromUtf8. A maker may also return
// null when a service it needs is absent, which gives the same placeholder as having no maker.
struct PageSpec {
    const char* title;
    const char* icon;
    PageMaker make = nullptr;
};

// Registration is tested before get(), so callers receive null where uploads are not available and
// must check for it.
std::shared_ptr<UploadManager> uploadManager() {
    ServiceRegistry& registry = ServiceRegistry::instance();
    return registry.isRegistered<UploadManager>() ? registry.get<UploadManager>() : nullptr;
}

// Transfers belong to the account that started them: both managers learn who is signed in.
void setTransferAccount(const QString& uid) {
    if (const auto uploads = uploadManager())
        uploads->setAccount(uid);
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (registry.isRegistered<DownloadManager>())
        registry.get<DownloadManager>()->setAccount(uid);
}

// The file browser's side of an upload: the application's overlay and notices, and the system's
// file dialogs, opened without blocking the event loop.
class BrowserUploadFeedback : public UploadFeedback {
public:
    // The page is held through a QPointer because an upload's coroutine can share this object for
    // longer than the page exists.
    explicit BrowserUploadFeedback(QWidget* page) : m_page(page) {}

    void showLoading(const QString& text) override { OverlayFeedback::instance().showLoading(text); }
    void hideLoading() override { OverlayFeedback::instance().dismissLoading(); }
    void notice(const QString& text) override { OverlayFeedback::instance().showNotice(text); }
    // A cancelled dialog gives an empty list, and value(0) turns that into an empty string.
    QCoro::Task<QString> pickFolder() override {
        const QStringList chosen = co_await pick(QFileDialog::Directory);
        co_return chosen.value(0);
    }
    QCoro::Task<QStringList> pickFiles() override {
        QStringList chosen = co_await pick(QFileDialog::ExistingFiles);
        co_return chosen;
    }

private:
    // Shared by both pickers. Cancelling and losing the dialog while waiting both end with an
    // empty list, so callers can't tell them apart.
    QCoro::Task<QStringList> pick(QFileDialog::FileMode mode) {
        // The dialog is a child of the page's window and can be destroyed with it during the wait,
        // hence the guarded pointer and the test after it.
        QPointer<QFileDialog> dialog = new QFileDialog(m_page ? m_page->window() : nullptr);
        dialog->setFileMode(mode);
        if (mode == QFileDialog::Directory)
            dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->open();
        auto finished = qCoro(dialog.data(), &QFileDialog::finished);
        const int result = co_await std::move(finished);
        if (!dialog)
            co_return QStringList();
        // The selection is copied out before the dialog is given up. The deletion is deferred
        // because the coroutine can be resumed from the dialog's own finished signal.
        const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        dialog->deleteLater();
        co_return chosen;
    }

    QPointer<QWidget> m_page;
};

// The page gets a plain pointer to the manager, whose lifetime is kept by its shared owners, not
// by this page. Both upload lists differ only in the kind passed here.
QWidget* makeUploadList(const AccountScope& account, UploadListModel::Kind kind) {
    const auto manager = uploadManager();
    if (!manager)
        return nullptr;
    auto* page = new UploadListPage(manager.get(), kind);
    page->setThumbnails(account.thumbnails());
    return page;
}

QWidget* makeActiveUploadsPage(const AccountScope& account) {
    return makeUploadList(account, UploadListModel::Kind::Active);
}

QWidget* makeFinishedUploadsPage(const AccountScope& account) {
    return makeUploadList(account, UploadListModel::Kind::Finished);
}

// The browser's upload menu and drop hand their files to the upload manager.
void connectUploads(FilesPage* page, const AccountScope& account) {
    const auto manager = uploadManager();
    if (!manager)
        return;
    // The callbacks hold shared pointers to the pool, the manager and the feedback, so a pick that
    // is still open keeps what it captured even when the frame replaces its account scope. The
    // connections themselves end with the page, which is their context object.
    const auto pool = account.uploadSlots();
    const QString uid = account.userId();
    const auto feedback = std::make_shared<BrowserUploadFeedback>(page);
    QObject::connect(page, &FilesPage::uploadFilesRequested, page, [manager, pool, uid, feedback](const QString& folder) {
        // Dropping the task lets the picking and adding continue on its own; the handler returns
        // without waiting for the dialog.
        QCoro::Task<void> adding = manager->addPickedFiles(uid, folder, pool, feedback);
        Q_UNUSED(adding);
    });
    QObject::connect(page, &FilesPage::uploadFolderRequested, page, [manager, pool, uid, feedback](const QString& folder) {
        QCoro::Task<void> adding = manager->addPickedFolder(uid, folder, pool, feedback);
        Q_UNUSED(adding);
    });
    // A drop brings its own user id in the signal, while the two pickers use the id captured when
    // the page was made.
    QObject::connect(page, &FilesPage::itemsDropped, page,
                     [manager, pool, feedback](const QList<QUrl>& items, const QString& userId, const QString& folder) {
                         QStringList paths;
                         for (const QUrl& url : items)
                             paths << url.toString();
                         QCoro::Task<void> adding = manager->addDroppedItems(paths, userId, folder, pool, feedback);
                         Q_UNUSED(adding);
                     });
}

QWidget* makeFilesPage(const AccountScope& account) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Both services are required: if either is absent, the whole browser is replaced by the
    // placeholder.
    if (!registry.isRegistered<FileService>() || !registry.isRegistered<DirectLinkService>())
        return nullptr;
    FilesPage::Services services;
    services.files = registry.get<FileService>();
    services.directLinks = registry.get<DirectLinkService>();
    // A borrowed pointer. It stays valid because the frame deletes its pages before it drops the
    // account scope that owns the cache.
    services.cache = account.queryCache().get();
    services.userId = account.userId();
    services.uploadSlots = account.uploadSlots();
    services.thumbnails = account.thumbnails();
    auto* page = new FilesPage(std::move(services));
    // "下载" of a row, of the toolbar and of a selection: one entry alone, several under the overlay.
    if (registry.isRegistered<DownloadManager>()) {
        // A weak pointer, so that this connection does not keep the download manager alive; once
        // it is gone, a download request does nothing.
        std::weak_ptr<DownloadManager> downloads = registry.get<DownloadManager>();
        QObject::connect(page, &FilesPage::downloadRequested, page, [downloads](const QList<FileEntry>& entries) {
            auto manager = downloads.lock();
            if (!manager || entries.isEmpty())
                return;
            if (entries.size() == 1)
                manager->downloadEntry(entries.front());
            else
                manager->downloadEntries(entries);
        });
    }
    connectUploads(page, account);
    // A double-click on an image, audio or video file opens its preview over the window.
    auto* previews = new PreviewLauncher(registry.get<FileService>(), nullptr, {}, page);
    QObject::connect(page, &FilesPage::previewRequested, previews, [page, previews](const FileEntry& entry) {
        // The entries are read at the moment of the request, so the image viewer steps through
        // what the browser shows then.
        previews->preview(entry, page->shownEntries());
    });
    return page;
}
// The download lists show the process-wide manager's tasks (absent when the engine did not load).
QWidget* makeDownloadList(const AccountScope& account, DownloadListPage::Kind kind) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<DownloadManager>())
        return nullptr;
    auto* page = new DownloadListPage(registry.get<DownloadManager>().get(), kind);
    page->setThumbnails(account.thumbnails());
    return page;
}
QWidget* makeRunningDownloads(const AccountScope& account) {
    return makeDownloadList(account, DownloadListPage::Kind::Running);
}
QWidget* makeFinishedDownloads(const AccountScope& account) {
    return makeDownloadList(account, DownloadListPage::Kind::Finished);
}
QWidget* makeSharesPage(const AccountScope& account) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<ShareService>())
        return nullptr;
    SharesPage::Services services;
    services.shares = registry.get<ShareService>();
    services.cache = account.queryCache().get();
    return new SharesPage(std::move(services));
}

// Has the common maker signature so that it fits the table, but takes nothing from the account.
QWidget* makeDirectLinksPage(const AccountScope&) {
    return new DirectLinksPage;
}

QWidget* makeRecycleBinPage(const AccountScope& account) {
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<FileService>())
        return nullptr;
    RecycleBinPage::Services services;
    services.files = registry.get<FileService>();
    services.cache = account.queryCache().get();
    services.thumbnails = account.thumbnails();
    return new RecycleBinPage(std::move(services));
}

struct SectionSpec {
    const char* title;
    const char* icon;
    QList<PageSpec> pages;
};

// Positions in this table are the section and page numbers used throughout the frame: by the
// selection, the badge constants and the keys of m_pages. It is built on the first call and shared
// by all frames, so references into it stay valid.
const QList<SectionSpec>& sections() {
    static const QList<SectionSpec> kSections = {
        {"文件",
         "folder",
         {{"全部文件", "files", makeFilesPage},
          {"我的分享", "share", makeSharesPage},
          {"我的直链", "link", makeDirectLinksPage},
          {"回收站", "trash", makeRecycleBinPage}}},
        {"传输",
         "transfer",
         {{"正在上传", "upload", makeActiveUploadsPage},
          {"正在下载", "download", makeRunningDownloads},
          {"已上传", "uploaded", makeFinishedUploadsPage},
          {"已下载", "downloaded", makeFinishedDownloads}}},
        {"更多", "more", {{"更多", "apps"}}},
    };
    return kSections;
}

// These three must follow the table: section 1 is the transfer section, and its pages 0 and 1 are
// the running uploads and downloads. Reordering the table without them would put the counts on
// other entries.
constexpr int kTransferSection = 1;
constexpr int kUploadingPage = 0;
constexpr int kDownloadingPage = 1;

QLabel* centredText(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(16));
    label->setStyleSheet(QStringLiteral("color: #9E9E9E; background: white;"));
    return label;
}

// One handler for the whole process, empty until setExitHandler() fills it. Being a local static,
// it exists by the time of the first call, whatever the initialization order.
MainFrame::ExitHandler& exitHandler() {
    static MainFrame::ExitHandler handler;
    return handler;
}

} // namespace

MainFrame::MainFrame(std::shared_ptr<AuthState> auth, QWidget* parent)
    : QWidget(parent), m_auth(std::move(auth)) {
    // The user is copied before build(), which creates the account scope from the id. Without a
    // user the frame is still built, with a default UserInfo.
    if (m_auth && m_auth->user())
        m_user = *m_auth->user();
    else
        qWarning("MainFrame: shown without a signed-in user");
    build();
    if (m_auth) {
        // A change that leaves no user is ignored here: the frame keeps the last one until it is
        // replaced, as happens when switching accounts.
        connect(m_auth.get(), &AuthState::changed, this, [this] {
            if (m_auth->user())
                setUser(*m_auth->user());
        });
    }
}

// Follows no AuthState, so the user shown changes only through direct calls of setUser().
MainFrame::MainFrame(const UserInfo& user, QWidget* parent) : QWidget(parent), m_user(user) {
    build();
}

// The pages can't be left to Qt's parent-child clean-up: the base destructor deletes children
// after this class's members are gone, so pages would then still hold pointers into a destroyed
// account scope.
MainFrame::~MainFrame() {
    // The menu lives on the window, not on the frame: it must not outlive the frame.
    if (m_menu)
        delete m_menu;
    // The pages go before the account's objects they use.
    qDeleteAll(m_pages);
    m_pages.clear();
}

QStringList MainFrame::sectionTitles() {
    QStringList titles;
    for (const SectionSpec& section : sections())
        titles << QString::fromUtf8(section.title);
    return titles;
}

// A section outside the table gives an empty list; pageWidget() relies on this list for the
// accessible names.
QStringList MainFrame::pageTitles(int section) {
    QStringList titles;
    if (section < 0 || section >= sections().size())
        return titles;
    for (const PageSpec& page : sections()[section].pages)
        titles << QString::fromUtf8(page.title);
    return titles;
}

void MainFrame::build() {
    // Must come before the first showContent() at the end, because page makers receive this scope
    // by reference.
    m_account = std::make_unique<AccountScope>(m_user.id);
    // Made on first use (it loads the stored records and publishes the badge count); its
    // records belong to the account shown.
    setTransferAccount(m_user.id);
    setObjectName(QStringLiteral("mainFrame"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#mainFrame { background: white; }"
                                 "#rail { background: #EDF2F8; }"
                                 "#pageColumn { background: white; border-right: 1px solid #ECEFF3; }"
                                 "#contentArea { background: white; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* rail = new QWidget(this);
    rail->setObjectName(QStringLiteral("rail"));
    rail->setAttribute(Qt::WA_StyledBackground);
    rail->setFixedWidth(kRailWidth);
    auto* railLayout = new QVBoxLayout(rail);
    railLayout->setContentsMargins(0, 16, 0, 16);
    railLayout->setSpacing(10);
    m_accountButton = new RailAccountButton(rail);
    m_accountButton->setNickname(m_user.nickname);
    connect(m_accountButton, &QAbstractButton::clicked, this, &MainFrame::openAccountMenu);
    railLayout->addWidget(m_accountButton, 0, Qt::AlignHCenter);
    railLayout->addSpacing(12);
    // The index is captured by value, so each button keeps its own section number after the loop
    // ends.
    for (int i = 0; i < sections().size(); ++i) {
        auto* item = new NavItem(NavItem::Shape::Section, QString::fromUtf8(sections()[i].icon),
                                 QString::fromUtf8(sections()[i].title), rail);
        item->setObjectName(QStringLiteral("section%1").arg(i));
        connect(item, &QAbstractButton::clicked, this, [this, i] { selectSection(i); });
        railLayout->addWidget(item, 0, Qt::AlignHCenter);
        m_sectionItems.append(item);
    }
    railLayout->addStretch();
    layout->addWidget(rail);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("pageColumn"));
    column->setAttribute(Qt::WA_StyledBackground);
    column->setFixedWidth(kPageColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 50, 0, 0);
    columnLayout->setSpacing(0);
    m_pageList = new QWidget(column);
    m_pageList->setObjectName(QStringLiteral("pageList"));
    auto* pageLayout = new QVBoxLayout(m_pageList);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(4);
    columnLayout->addWidget(m_pageList);
    // The stretch takes up the free height, which keeps the page list at the top and the account
    // summary at the bottom of the column.
    columnLayout->addStretch();
    m_summary = new AccountSummary(column);
    m_summary->setUser(m_user);
    columnLayout->addWidget(m_summary);
    layout->addWidget(column);

    m_content = new QStackedWidget(this);
    m_content->setObjectName(QStringLiteral("contentArea"));
    // Stays in the stack for the life of the frame. It is not entered in m_pages, so a change of
    // account leaves it in place as the fallback.
    m_noSelection = centredText(QStringLiteral("请选择菜单"), QStringLiteral("noSelection"));
    m_content->addWidget(m_noSelection);
    layout->addWidget(m_content, 1);

    // The initial numbers don't wait for this signal, since rebuildPageList() below ends with
    // updateBadges().
    connect(&TransferCounts::instance(), &TransferCounts::changed, this, &MainFrame::updateBadges);
    m_section = 0;
    m_page = 0;
    rebuildPageList();
    showContent();
}

// The id decides: a new nickname for the same id only refreshes the labels, while another id
// discards every built page and the whole scope. The selected section and page are kept in both
// cases.
void MainFrame::setUser(const UserInfo& user) {
    if (user.id != m_account->userId()) {
        // Another account: nothing the previous one built or fetched may stay on screen.
        qDeleteAll(m_pages);
        // Emptied along with the deletion, otherwise pageWidget() would find the old keys and
        // return deleted widgets.
        m_pages.clear();
        // Replaced only after the pages are gone, since they hold plain pointers to the old
        // scope's cache and thumbnail loader.
        m_account = std::make_unique<AccountScope>(user.id);
        setTransferAccount(user.id);
        m_user = user;
        // Builds the selected page anew from the new scope; the others follow when they are
        // chosen.
        showContent();
    }
    m_user = user;
    m_accountButton->setNickname(user.nickname);
    m_summary->setUser(user);
}

NavItem* MainFrame::sectionItem(int section) const {
    return m_sectionItems.value(section);
}

NavItem* MainFrame::pageItem(int page) const {
    return m_pageItems.value(page);
}

// Any number is accepted. One outside the table, such as -1, leaves the page column empty and
// shows the prompt to choose a menu entry.
void MainFrame::selectSection(int section) {
    m_section = section;
    m_page = 0;
    rebuildPageList();
    showContent();
}

// Only updates the marks and does not rebuild the list: the clicked item is the sender of the
// signal, and rebuilding would delete it during its own click.
void MainFrame::selectPage(int page) {
    m_page = page;
    for (int i = 0; i < m_pageItems.size(); ++i)
        m_pageItems[i]->setSelected(i == m_page);
    showContent();
}

void MainFrame::rebuildPageList() {
    for (NavItem* item : std::as_const(m_pageItems))
        delete item;
    // The items were deleted directly, not later, so that old and new ones never share the layout.
    // This is possible because the usual caller is a click on a section item, which is not among
    // them.
    m_pageItems.clear();
    for (int i = 0; i < m_sectionItems.size(); ++i)
        m_sectionItems[i]->setSelected(i == m_section);
    if (m_section >= 0 && m_section < sections().size()) {
        const QList<PageSpec>& pages = sections()[m_section].pages;
        for (int i = 0; i < pages.size(); ++i) {
            auto* item = new NavItem(NavItem::Shape::Page, QString::fromUtf8(pages[i].icon),
                                     QString::fromUtf8(pages[i].title), m_pageList);
            item->setObjectName(QStringLiteral("page%1").arg(i));
            item->setSelected(i == m_page);
            connect(item, &QAbstractButton::clicked, this, [this, i] { selectPage(i); });
            m_pageList->layout()->addWidget(item);
            // Children added to a parent that is already visible stay hidden until they are shown
            // explicitly.
            item->show();
            m_pageItems.append(item);
        }
    }
    updateBadges();
}

QWidget* MainFrame::pageWidget(int section, int page) {
    // Packs both numbers into one key: section 1, page 2 gives 102. Keys stay distinct as long as
    // a section has fewer than 100 pages.
    const int key = section * 100 + page;
    if (QWidget* built = m_pages.value(key))
        return built;
    // Each page is built the first time it is chosen and then kept, so that it keeps its state
    // (the open folder, the scroll position) while the user looks at other pages.
    // Pages belong to the signed-in account: they read its cache and share its upload slot.
    const PageMaker make = sections().value(section).pages.value(page).make;
    QWidget* widget = make ? make(*m_account) : nullptr;
    if (!widget)
        widget = centredText(QStringLiteral("正在建设中..."), QStringLiteral("underConstruction"));
    widget->setAccessibleName(pageTitles(section).value(page));
    m_content->addWidget(widget);
    // A placeholder is kept like a real page. A service registered later therefore doesn't change
    // what is shown until the account changes and the pages are built again.
    m_pages.insert(key, widget);
    return widget;
}

void MainFrame::showContent() {
    // The section is tested before it is used to index the table, and the page is then compared
    // with that section's own number of pages.
    const bool valid = m_section >= 0 && m_section < sections().size() && m_page >= 0 &&
                       m_page < sections()[m_section].pages.size();
    m_content->setCurrentWidget(valid ? pageWidget(m_section, m_page) : m_noSelection);
}

QWidget* MainFrame::currentContent() const {
    return m_content->currentWidget();
}

// Items without a count are set to 0 explicitly. With the transfer section open, pages 0 and 1 get
// the running uploads and downloads and the two finished lists get 0; in other sections every page
// gets 0, while the transfer section's rail item still shows the total.
void MainFrame::updateBadges() {
    const TransferCounts& counts = TransferCounts::instance();
    for (int i = 0; i < m_sectionItems.size(); ++i)
        m_sectionItems[i]->badge()->setCount(i == kTransferSection ? counts.total() : 0);
    for (int i = 0; i < m_pageItems.size(); ++i) {
        int count = 0;
        if (m_section == kTransferSection && i == kUploadingPage)
            count = counts.runningUploads();
        else if (m_section == kTransferSection && i == kDownloadingPage)
            count = counts.runningDownloads();
        m_pageItems[i]->badge()->setCount(count);
    }
}

// Prefers the right side of the button, level with its top, and flips an axis only when the menu
// would pass the margin there. A button at left 10 with width 40 gives x = 50. If that doesn't
// fit, 10 - kMenuWidth is tried, and qMax() raises it to kMenuMargin when it falls below.
// Vertically, flipping puts the menu's bottom edge at the button's top.
QPoint MainFrame::menuPosition(const QRect& button, const QSize& window) {
    int x = button.left() + button.width();
    int y = button.top();
    if (x + kMenuWidth > window.width() - kMenuMargin)
        x = qMax(button.left() - kMenuWidth, kMenuMargin);
    if (y + kMenuHeight > window.height() - kMenuMargin)
        y = qMax(y - kMenuHeight, kMenuMargin);
    return {x, y};
}

void MainFrame::openAccountMenu() {
    closeAccountMenu();
    QWidget* host = window();
    // Mapped to the top-level window because the menu is that window's child and takes its
    // position in those coordinates.
    const QRect button(m_accountButton->mapTo(host, QPoint(0, 0)), m_accountButton->size());
    auto* menu = new AccountMenu(host, menuPosition(button, host->size()));
    m_menu = menu;
    // A menu that goes away forgets itself, but never the one opened after it.
    const auto forget = [this, menu] {
        if (m_menu == menu)
            m_menu = nullptr;
    };
    // Both signals are needed: dismissed() comes as soon as the menu closes, while destroyed()
    // covers a menu deleted without being dismissed, for example together with its window.
    connect(menu, &QObject::destroyed, this, forget);
    connect(menu, &AccountMenu::dismissed, this, forget);
    // By now the menu has dismissed itself and m_menu is null, so the closeAccountMenu() call at
    // the start of each action has nothing left to do; it matters when an action is called
    // directly.
    connect(menu, &AccountMenu::chosen, this, [this](AccountMenu::Item item) {
        switch (item) {
        case AccountMenu::Item::Profile:
            showProfile();
            break;
        case AccountMenu::Item::Settings:
            showSettings();
            break;
        case AccountMenu::Item::SwitchAccount:
            askSwitchAccount();
            break;
        case AccountMenu::Item::Exit:
            askExit();
            break;
        }
    });
}

void MainFrame::closeAccountMenu() {
    // dismiss() emits its signal synchronously, so the forget callback may already have cleared
    // m_menu during this call.
    if (m_menu)
        m_menu->dismiss();
    m_menu = nullptr;
}

void MainFrame::showProfile() {
    closeAccountMenu();
    ProfileDialog::showFor(m_user, this);
}

void MainFrame::showSettings() {
    closeAccountMenu();
    // Without a started download manager there is no directory to show, and nothing to change.
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<DownloadManager>())
        return;
    SettingsDialog::showFor(registry.get<DownloadManager>().get(), this);
}

void MainFrame::askSwitchAccount() {
    closeAccountMenu();
    // The question can stay open after the frame is gone; the answer then does nothing.
    QPointer<MainFrame> self(this);
    OverlayLayer::confirm(QStringLiteral("确定要切换账号吗？"), [self] {
        if (self)
            self->switchAccount();
    });
}

// Runs in a fixed order: hold the uploads, clear the stored session, detach the downloads, tell
// listeners, then show the sign-in page. The frame may disappear during the wait or inside the
// signal, so it is tested after both.
QCoro::Task<void> MainFrame::switchAccount() {
    QPointer<MainFrame> self(this);
    // The account's uploads are held before its session goes: they would fail without it.
    if (const auto uploads = uploadManager())
        uploads->setAccount(QString());
    // A local of the coroutine, so it stays alive in the frame until clear() has finished.
    SessionStore session;
    co_await session.clear();
    if (!self)
        co_return;
    qDebug().noquote() << "已切换账号：会话已清除";
    // Nobody is signed in on the sign-in page: no download of the previous account is listed,
    // counted or announced there (those in the engine go on and are filed for their owner).
    if (ServiceRegistry::instance().isRegistered<DownloadManager>())
        ServiceRegistry::instance().get<DownloadManager>()->setAccount(QString());
    // A receiver may delete this frame, hence the second test before the parents are searched.
    emit switchAccountRequested();
    if (!self)
        co_return;
    // A frame used outside a gate finds none and leaves the next step to the receivers of the
    // signal. With a gate, showSignIn() removes this frame from the stack but defers its deletion,
    // so the coroutine can end normally.
    if (HomeGate* gate = HomeGate::of(this))
        gate->showSignIn();
}

void MainFrame::askExit() {
    closeAccountMenu();
    // The callback captures nothing, so confirming works even if the frame has gone in the
    // meantime.
    OverlayLayer::confirm(QStringLiteral("确定要退出应用吗？"), [] { exitProcess(0); });
}

// Replaces the handler for the whole process; an empty one brings back the direct exit.
void MainFrame::setExitHandler(ExitHandler handler) {
    exitHandler() = std::move(handler);
}

void MainFrame::exitProcess(int code) {
    // The process ends without another turn of the event loop: the settings set last (the
    // window size, a transfer record) reach the disk first.
    SettingsStore::flushPending();
    // With a handler set, this function returns after calling it, so callers can't assume that the
    // process has ended.
    if (exitHandler()) {
        exitHandler()(code);
        return;
    }
    // At once: no close event, no tray clean-up, no further turn of the event loop.
    std::fflush(nullptr);
    // _Exit() runs no destructors of static objects and no atexit handlers, and it need not flush
    // the C streams, which is why fflush(nullptr) writes out all of them just before.
    std::_Exit(code);
}

} // namespace zelvo

#include "moc_MainFrame.cpp"
