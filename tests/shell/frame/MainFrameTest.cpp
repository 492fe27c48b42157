/*
 * Drives the main frame through real mouse clicks and direct calls in a shown window, then checks
 * its selection, geometry, badges, menu and dialogs. The fixture gives each test a new window and
 * settings file, and an exit handler that records the code so the test process survives. Transfer
 * counts, the settings store and the exit handler are shared by the whole process, so TearDown
 * resets them. Closed menus and dialogs are deleted later, so tests flush the deferred deletions
 * before they check that one is gone. Menu placement is also tested alone, as plain arithmetic on
 * rectangles.
 */
#include "shell/MainFrame.h"

#include "TestSupport.h"
#include "account/SessionStore.h"
#include "account/ui/AccountSummary.h"
#include "account/ui/ProfileDialog.h"
#include "base/SettingsStore.h"
#include "base/TransferCounts.h"
#include "shell/AccountMenu.h"
#include "widgets/Badge.h"
#include "widgets/ConfirmDialog.h"
#include "shell/NavItem.h"
#include "widgets/OverlayLayer.h"
#include "shell/RailAccountButton.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

namespace zelvo {
namespace {

UserInfo demoUser() {
    UserInfo user;
    user.id = QStringLiteral("10086");
    user.phone = QStringLiteral("13800138000");
    user.nickname = QStringLiteral("Zelvo体验用户");
    // 20 GiB. The LL suffix makes the shift 64-bit; 20 << 30 does not fit in a 32-bit int.
    user.store = 20LL << 30;
    user.usedStore = 5LL << 30;
    // A full timestamp, of which the account summary shows just the date.
    user.vipEndTime = QStringLiteral("2027-06-30T00:00:00Z");
    return user;
}

// The JSON text stored for the key, read by a connection of its own: what is durable.
std::optional<QString> storedText(const QString& database, const char* key) {
    sqlite3* db = nullptr;
    std::optional<QString> text;
    // Opening read-only never creates the file, so a database that was not written yet gives no
    // value instead of an empty one.
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &select, nullptr) == SQLITE_OK) {
            // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because the
            // key outlives the statement, which is finalized before the return.
            sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW)
                text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        }
        // Must come before the close, since sqlite3_close refuses while a statement is open. After
        // a failed prepare the pointer is null and this does nothing.
        sqlite3_finalize(select);
    }
    // Runs after a failed open as well, because SQLite usually hands out a handle even then and it
    // has to be released.
    sqlite3_close(db);
    return text;
}

// Gives an empty string for null or for a widget that is not a label, so a comparison with
// expected text fails without a crash.
QString shownText(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    return label ? label->text() : QString();
}

// A window holding only the frame, under the overlay layer, with its own settings file.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Drops the store a previous test may have left, before the new file is named.
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_dir.filePath(QStringLiteral("settings.json")));
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the frame as its Qt parent; the fixture keeps a plain pointer.
        frame = new MainFrame(demoUser(), window.get());
        layout->addWidget(frame);
        OverlayLayer::install(window.get());
        window->show();
        // Visibility and geometry checks need a window that is really on screen and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Replaces the real exit, which would end the test process; a confirmed exit adds its code
        // to the list instead.
        MainFrame::setExitHandler([this](int code) { exitCodes.append(code); });
    }
    void TearDown() override {
        // The handler captures the fixture, so it is removed before the fixture is destroyed.
        MainFrame::setExitHandler({});
        // The counts live in a process-wide instance and would otherwise show as badges in the
        // next test.
        TransferCounts::instance().setRunningUploads(0);
        TransferCounts::instance().setRunningDownloads(0);
        window.reset();
        // No event loop runs between tests, so objects waiting in deleteLater are deleted here,
        // while the settings store still exists.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile({});
    }

    void click(QWidget* widget) {
        // A null widget fails here and returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    QStringList shownPageTitles() const {
        QStringList titles;
        // Relies on pageItem giving null just past the last page, which ends the loop.
        for (int i = 0; frame->pageItem(i); ++i)
            titles << frame->pageItem(i)->title();
        return titles;
    }

    // Holds the settings file; the folder is removed when the fixture is destroyed, after TearDown
    // has let go of the store.
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> window;
    // Valid until TearDown resets the window, which deletes the frame with it.
    MainFrame* frame = nullptr;
    QList<int> exitCodes;
};

TEST_F(MainFrameTest, ShowsTheSectionsAndTheFirstSectionsPagesInOrder) {
    // The titles are spelled out once here, so other tests can compare the shown items with these
    // static lists.
    EXPECT_EQ(MainFrame::sectionTitles(), (QStringList{"文件", "传输", "更多"}));
    EXPECT_EQ(MainFrame::pageTitles(0), (QStringList{"全部文件", "我的分享", "我的直链", "回收站"}));
    EXPECT_EQ(MainFrame::pageTitles(1), (QStringList{"正在上传", "正在下载", "已上传", "已下载"}));
    EXPECT_EQ(MainFrame::pageTitles(2), (QStringList{"更多"}));

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame->sectionItem(i)->title(), MainFrame::sectionTitles()[i]);
    EXPECT_EQ(shownPageTitles(), MainFrame::pageTitles(0));
    EXPECT_EQ(frame->selectedSection(), 0);
    EXPECT_EQ(frame->selectedPage(), 0);
    EXPECT_TRUE(frame->sectionItem(0)->isSelected());
    EXPECT_TRUE(frame->pageItem(0)->isSelected());
    EXPECT_EQ(shownText(frame->currentContent()), QStringLiteral("正在建设中..."));

    // Three columns: the 80-wide rail, the 200-wide page column, the rest for the content.
    EXPECT_EQ(frame->accountButton()->parentWidget()->width(), MainFrame::kRailWidth);
    EXPECT_EQ(frame->summary()->parentWidget()->width(), MainFrame::kPageColumnWidth);
    // 1280 - 80 - 200 leaves 1000 for the content. The sum works because the window's layout has
    // no margins.
    EXPECT_EQ(frame->currentContent()->width(), 1280 - 80 - 200);
    EXPECT_EQ(frame->summary()->parentWidget()->geometry().left(), 80);
}

TEST_F(MainFrameTest, PressingASectionSelectsItsFirstPage) {
    click(frame->pageItem(2));
    EXPECT_EQ(frame->selectedPage(), 2);
    EXPECT_TRUE(frame->pageItem(2)->isSelected());
    EXPECT_FALSE(frame->pageItem(0)->isSelected());
    // Kept to compare by address after the section has been left and entered again.
    QWidget* directLinks = frame->currentContent();

    click(frame->sectionItem(1));
    EXPECT_EQ(frame->selectedSection(), 1);
    EXPECT_EQ(frame->selectedPage(), 0);
    EXPECT_EQ(shownPageTitles(), MainFrame::pageTitles(1));
    EXPECT_TRUE(frame->sectionItem(1)->isSelected());
    EXPECT_FALSE(frame->sectionItem(0)->isSelected());

    click(frame->sectionItem(0));
    EXPECT_EQ(frame->selectedPage(), 0) << "coming back to 文件 shows 全部文件, not the page left before";
    EXPECT_TRUE(frame->pageItem(0)->isSelected());
    // Pages can show the same placeholder text, so the accessible name tells which one is open.
    EXPECT_EQ(frame->currentContent()->accessibleName(), QStringLiteral("全部文件"));

    click(frame->pageItem(2));
    EXPECT_EQ(frame->currentContent(), directLinks)
        << "a page keeps its widget while the user looks elsewhere";
}

TEST_F(MainFrameTest, MoreShowsUnderConstructionAndABadPageIndexAsksForAChoice) {
    click(frame->sectionItem(2));
    EXPECT_EQ(shownPageTitles(), QStringList{"更多"});
    EXPECT_EQ(shownText(frame->currentContent()), QStringLiteral("正在建设中..."));

    // This section has a single page, so 1 is the first index past the end; -1 below covers the
    // other side.
    frame->selectPage(1);
    EXPECT_EQ(shownText(frame->currentContent()), QStringLiteral("请选择菜单"));
    frame->selectPage(-1);
    EXPECT_EQ(shownText(frame->currentContent()), QStringLiteral("请选择菜单"));
    auto* label = qobject_cast<QLabel*>(frame->currentContent());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
}

struct BadgeCase {
    int uploads;
    int downloads;
};

// Joins the window fixture with the parameters, so each pair of counts starts from a new window.
class BadgeTest : public MainFrameTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgeTest, BadgesShowTheRunningCountsAndFollowTheirChanges) {
    const BadgeCase c = GetParam();
    click(frame->sectionItem(1));
    // The counts change under a frame that is already built.
    TransferCounts::instance().setRunningUploads(c.uploads);
    TransferCounts::instance().setRunningDownloads(c.downloads);

    // Lets queued updates and layout run before visibility and width are read.
    QApplication::processEvents();
    const auto check = [](Badge* badge, int expected, const char* where) {
        ASSERT_TRUE(badge) << where;
        // A badge is hidden at 0 and visible from 1, so a zero is never drawn.
        EXPECT_EQ(badge->isVisible(), expected >= 1) << where;
        if (expected >= 1) {
            EXPECT_EQ(badge->text(), QString::number(expected)) << where;
            EXPECT_GE(badge->width(), Badge::kMinWidth) << where;
        }
    };
    // The section shows the sum and each page its own part: for {2, 1} that is 3 on the section, 2
    // on uploads and 1 on downloads.
    check(frame->sectionItem(1)->badge(), c.uploads + c.downloads, "传输");
    check(frame->pageItem(0)->badge(), c.uploads, "正在上传");
    check(frame->pageItem(1)->badge(), c.downloads, "正在下载");
    for (int other : {0, 2})
        EXPECT_FALSE(frame->sectionItem(other)->badge()->isVisible());
    // The two finished lists carry no count even while transfers run.
    for (int other : {2, 3})
        EXPECT_FALSE(frame->pageItem(other)->badge()->isVisible());

    // Rebuilding the page list (leaving the section and coming back) keeps the badges right.
    click(frame->sectionItem(0));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(frame->pageItem(i)->badge()->isVisible()) << "文件 pages have no badges";
    click(frame->sectionItem(1));
    // The item is fetched again because the page list was rebuilt; a pointer from before the
    // switch could be stale.
    check(frame->pageItem(0)->badge(), c.uploads, "正在上传 again");
    check(frame->pageItem(1)->badge(), c.downloads, "正在下载 again");
}

// Covers both counts, none, one side alone each way, and a large one: {120, 3} must read 123 in
// full, without a cap.
INSTANTIATE_TEST_SUITE_P(Counts, BadgeTest,
                         ::testing::Values(BadgeCase{2, 1}, BadgeCase{0, 0}, BadgeCase{0, 4}, BadgeCase{1, 0},
                                           BadgeCase{120, 3}));

TEST_F(MainFrameTest, BadgeLooksAsGiven) {
    TransferCounts::instance().setRunningUploads(3);
    Badge* badge = frame->sectionItem(1)->badge();
    EXPECT_EQ(badge->font().pixelSize(), 10);
    EXPECT_TRUE(badge->font().bold());
    // The single digit "3" needs less room than the minimum, so the width is exactly that minimum.
    EXPECT_EQ(badge->width(), Badge::kMinWidth);
    // Over the top-right corner of the icon.
    const QRect icon = frame->sectionItem(1)->iconRect();
    EXPECT_TRUE(badge->geometry().contains(icon.topRight()))
        << "badge " << badge->geometry().x() << "," << badge->geometry().y();
    TransferCounts::instance().setRunningUploads(0);
    // No events are processed after the count changes, so the badge has to hide within the setter
    // call itself.
    EXPECT_FALSE(badge->isVisible());
}

struct PlacementCase {
    const char* name;
    QRect button;
    QSize window;
    QPoint expected;
};

// Needs no window: the position is computed from the button's rectangle and the window's size
// alone.
class MenuPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MenuPlacementTest, MenuStaysInsideTheWindow) {
    const PlacementCase c = GetParam();
    EXPECT_EQ(MainFrame::menuPosition(c.button, c.window), c.expected) << c.name;
}

// The menu is 120 × 200 with a margin of 8. In a window 1200 wide, a button ending at 1072 fits,
// as 1072 + 120 = 1192 = 1200 - 8. One pixel further and the menu goes to the left, at 1001 - 120
// = 881. Vertically 592 + 200 = 792 = 800 - 8 fits, while 593 moves up to 393. A result below 8,
// such as 50 - 120 = -70, becomes 8.
INSTANTIATE_TEST_SUITE_P(
    Edges, MenuPlacementTest,
    ::testing::Values(
        PlacementCase{"beside the button", QRect(4, 16, 72, 76), QSize(1280, 800), QPoint(76, 16)},
        PlacementCase{"exactly fits on the right", QRect(1000, 16, 72, 76), QSize(1200, 800),
                      QPoint(1072, 16)},
        PlacementCase{"one pixel over on the right", QRect(1001, 16, 72, 76), QSize(1200, 800),
                      QPoint(881, 16)},
        PlacementCase{"left of the button, at least 8", QRect(50, 16, 72, 76), QSize(200, 800),
                      QPoint(8, 16)},
        PlacementCase{"exactly fits above the bottom", QRect(4, 592, 72, 76), QSize(1280, 800),
                      QPoint(76, 592)},
        PlacementCase{"200 higher near the bottom", QRect(4, 593, 72, 76), QSize(1280, 800), QPoint(76, 393)},
        PlacementCase{"never above 8 from the top", QRect(4, 100, 72, 76), QSize(1280, 250), QPoint(76, 8)},
        PlacementCase{"both corners", QRect(300, 300, 72, 76), QSize(400, 400), QPoint(180, 100)}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(MainFrameTest, AccountMenuOpensAtItsPlaceWithTheFourItems) {
    click(frame->accountButton());
    AccountMenu* menu = frame->accountMenu();
    ASSERT_TRUE(menu);
    // The card's position is relative to the layer over the whole window, so the button is mapped
    // into window coordinates first.
    const QRect button(frame->accountButton()->mapTo(window.get(), QPoint(0, 0)),
                       frame->accountButton()->size());
    EXPECT_EQ(menu->card()->pos(), MainFrame::menuPosition(button, window->size()));
    // QRect::right() is left + width - 1, so 1 is added to reach the first column beside the
    // button.
    EXPECT_EQ(menu->card()->pos(), QPoint(button.right() + 1, button.top()));
    EXPECT_EQ(menu->geometry(), window->rect()) << "the layer covers the whole window";
    QStringList titles;
    for (auto item : {AccountMenu::Item::Profile, AccountMenu::Item::Settings,
                      AccountMenu::Item::SwitchAccount, AccountMenu::Item::Exit})
        titles << menu->item(item)->text();
    EXPECT_EQ(titles, (QStringList{"我的", "设置", "切换账号", "退出应用"}));

    // Opening again first closes the open menu: there is never more than one.
    QPointer<AccountMenu> first = menu;
    frame->openAccountMenu();
    // The replaced menu is deleted later, not at once; without this flush the pointer would not be
    // null yet and two menus would be found.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(window->findChildren<AccountMenu*>().size(), 1);

    // Pressing the layer outside the card closes it.
    QPointer<AccountMenu> second = frame->accountMenu();
    // A point 20 pixels in from the bottom right corner, far from the card, which sits beside the
    // button at the upper left.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(window->width() - 20, window->height() - 20));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(frame->accountMenu(), nullptr);
}

TEST_F(MainFrameTest, AccountMenuOpensLeftAndHigherNearTheWindowsEdges) {
    // The frame's own minimum size keeps its button far from the edges, so the frame sits shifted
    // inside a small window: the button then lies near the window's right and bottom edges.
    QWidget host;
    host.resize(600, 500);
    auto* shifted = new MainFrame(demoUser(), &host);
    // From x = 480, even a menu at the frame's left edge would end at 600, past the limit of 600 -
    // 8 = 592. From y = 300 it would end at 500, past 492. Any button inside the frame therefore
    // forces both moves.
    shifted->setGeometry(480, 300, 1280, 800);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    click(shifted->accountButton());
    AccountMenu* menu = shifted->accountMenu();
    ASSERT_TRUE(menu);
    // The menu belongs to the top-level window, not the frame, so its card can reach left of and
    // above the frame.
    EXPECT_EQ(menu->parentWidget(), &host);
    const QRect button(shifted->accountButton()->mapTo(&host, QPoint(0, 0)),
                       shifted->accountButton()->size());
    // These two checks prove the setup: were the button to move, the test would otherwise exercise
    // the ordinary placement without notice.
    ASSERT_GT(button.right() + 1 + MainFrame::kMenuWidth, host.width() - MainFrame::kMenuMargin);
    ASSERT_GT(button.top() + MainFrame::kMenuHeight, host.height() - MainFrame::kMenuMargin);
    EXPECT_EQ(menu->card()->pos(), QPoint(button.left() - 120, button.top() - 200));
    EXPECT_TRUE(host.rect().contains(menu->card()->geometry()));

    // The layer follows the window's size while it is open.
    host.resize(900, 700);
    // Gives the layer the chance to react to the new window size.
    QApplication::processEvents();
    EXPECT_EQ(menu->geometry(), host.rect());
}

TEST_F(MainFrameTest, ProfileItemClosesTheMenuAndOpensMyInformation) {
    frame->openAccountMenu();
    click(frame->accountMenu()->item(AccountMenu::Item::Profile));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->accountMenu(), nullptr);
    auto* dialog = window->findChild<ProfileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog is modal, yet opening it returned to the test, so it does not block in a loop of
    // its own.
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("我的信息"));
    EXPECT_EQ(dialog->field(ProfileDialog::Row::Nickname)->text(), QStringLiteral("Zelvo体验用户"));
    dialog->cancelButton()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cancelling deletes the dialog instead of hiding it, so repeated openings do not pile up
    // under the window.
    EXPECT_EQ(window->findChild<ProfileDialog*>(), nullptr);
}

TEST_F(MainFrameTest, SettingsItemOpensNothingWithoutADownloadManager) {
    // The dialog shows the download manager's directory; without a started manager there is none.
    frame->openAccountMenu();
    click(frame->accountMenu()->item(AccountMenu::Item::Settings));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->accountMenu(), nullptr);
    // The search goes by object name; if the dialog's name changes, this has to change too, or it
    // would pass without checking anything.
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("settingsDialog")), nullptr);
}

TEST_F(MainFrameTest, ExitAsksAndEndsWithCodeZeroOnlyWhenConfirmed) {
    frame->openAccountMenu();
    click(frame->accountMenu()->item(AccountMenu::Item::Exit));
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), QStringLiteral("确定要退出应用吗？"));
    question->cancelButton()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(exitCodes.isEmpty()) << "cancel leaves everything as it was";
    EXPECT_TRUE(frame->isVisible());

    // Asks directly, without the menu, and must lead to the same question.
    frame->askExit();
    question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();
    // Exactly one entry: the cancelled question added none, and confirming ran the handler once
    // with 0.
    EXPECT_EQ(exitCodes, QList<int>{0});
}

// "退出" ends the process without another turn of the event loop: a value set just before must
// be in the database by the time the process would end.
TEST_F(MainFrameTest, ExitWritesPendingSettingsBeforeTheProcessEnds) {
    // The store is opened before the exit is asked, so the write below has a live database to go
    // to.
    SettingsStore* store = test::await(SettingsStore::open());
    std::optional<QString> onDiskAtExit;
    // Replaces the fixture's handler and looks at the database at the very moment the process
    // would end. It refers to locals of this test, so it must not run after the body returns.
    MainFrame::setExitHandler([&](int code) {
        exitCodes.append(code);
        onDiskAtExit = storedText(m_dir.filePath(QStringLiteral("settings.json")), "zelvo.download_directory");
    });
    // Deliberately not awaited here: waiting would finish the write early and prove nothing about
    // the exit.
    auto pending = store->setText(QStringLiteral("download_directory"), QStringLiteral("/set-before-exit"));

    frame->askExit();
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();
    // The code is already there with no wait after the click, so the write and the handler both
    // ran inside it.
    EXPECT_EQ(exitCodes, QList<int>{0});
    // Values are stored as JSON text, so the string comes back with its quotes. A missing row
    // gives no value and fails as well.
    EXPECT_EQ(onDiskAtExit, QStringLiteral("\"/set-before-exit\""));
    // Collects the write's result before TearDown resets the store.
    test::await(std::move(pending));
}

TEST_F(MainFrameTest, SwitchAccountClearsTheSessionOnlyWhenConfirmed) {
    // The frame is never given this object; the checks work because both reach the same stored
    // session.
    SessionStore session;
    test::recordSecret(QStringLiteral("frame-access-token"));
    test::recordSecret(QStringLiteral("frame-sign-token"));
    test::await(session.save(QStringLiteral("frame-access-token"), QStringLiteral("frame-refresh-token"),
                             demoUser().toJson(), QStringLiteral("frame-sign-token")));
    QSignalSpy requested(frame, &MainFrame::switchAccountRequested);

    frame->openAccountMenu();
    click(frame->accountMenu()->item(AccountMenu::Item::SwitchAccount));
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), QStringLiteral("确定要切换账号吗？"));
    question->cancelButton()->click();
    // Gives a clearing started by mistake time to show up, since the absence of a signal cannot be
    // waited for.
    test::spin(50);
    EXPECT_EQ(requested.count(), 0);
    EXPECT_TRUE(test::await(session.hasToken())) << "cancel keeps the session";

    frame->askSwitchAccount();
    question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();
    // Clearing runs asynchronously, and the signal marks its end, so the stored session is read
    // only after it.
    ASSERT_TRUE(test::waitUntil([&] { return requested.count() == 1; }));
    EXPECT_FALSE(test::await(session.hasToken()));
    EXPECT_FALSE(test::await(session.readUserInfo()).has_value());
    EXPECT_EQ(test::await(session.getSignToken()), QStringLiteral("frame-sign-token"))
        << "switching account keeps the sign token";
}

TEST_F(MainFrameTest, AccountButtonShowsTheNicknameOrUserAndHasAName) {
    EXPECT_EQ(frame->accountButton()->displayName(), QStringLiteral("Zelvo体验用户"));
    EXPECT_FALSE(frame->accountButton()->accessibleName().isEmpty());

    UserInfo nameless = demoUser();
    nameless.nickname.clear();
    // Never shown and without a parent: the displayed name must be right from construction on.
    MainFrame other(nameless);
    EXPECT_EQ(other.accountButton()->displayName(), QStringLiteral("用户"));

    UserInfo longName = demoUser();
    longName.nickname = QStringLiteral("一个非常非常非常长的昵称用来测试省略");
    MainFrame third(longName);
    // U+2026 is the single ellipsis character put at the cut.
    EXPECT_TRUE(third.accountButton()->elidedName().endsWith(QChar(0x2026)));
    EXPECT_LT(third.accountButton()->elidedName().size(), longName.nickname.size());
}

TEST_F(MainFrameTest, SummaryFollowsTheUser) {
    // The date part of "2027-06-30T00:00:00Z", without the time.
    EXPECT_EQ(frame->summary()->texts().first(), QStringLiteral("VIP：2027-06-30"));
    // The version is written out here, so a new application version needs this text updated.
    EXPECT_EQ(frame->summary()->texts().last(), QStringLiteral("版本：v2.1.0"));
}

} // namespace
} // namespace zelvo
