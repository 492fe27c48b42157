/*
 * Drives a real window, tray icon and settings store to check how WindowController ties them
 * together. Resizes go in through the window and must come out as one delayed save in the store.
 * Closing goes through a question on the overlay layer, while the tray's quit item skips it. Both
 * ways of ending reach the quit callback, which the fixture replaces with a counter so that the
 * test process survives. Much of this depends on timers and window events, so the tests turn the
 * event loop before they look at such results.
 */
#include "desktop/WindowController.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "desktop/TrayIcon.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/OverlayLayer.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// The client's window as start-up leaves it: shown, under the overlay layer, close intercepted.
class WindowControllerTest : public ::testing::Test {
protected:
    // The store is reset before it gets its file, so nothing cached by an earlier test leaks in.
    // The controller comes last because it works on a window that is already shown and
    // intercepting its close.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
        window = std::make_unique<AppWindow>();
        OverlayLayer::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->setPreventClose(true);
        controller = std::make_unique<WindowController>(
            window.get(),
            WindowController::Options{.quit = [this] { ++quits; }, .trayAvailable = [] { return true; }});
    }
    // The controller goes first because it holds a plain pointer to the window. Objects given to
    // deleteLater() are then removed by hand, since no event loop runs between tests to do it.
    void TearDown() override {
        controller.reset();
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore::resetForTesting();
    }

    // Finds a menu entry by the number stored in its data, not by its label. An action without
    // data reads as 0, so this relies on no item having the id 0. Returns null when nothing
    // matches.
    QAction* menuAction(TrayIcon::Item item) const {
        const int id = controller->tray()->itemId(item);
        for (QAction* action : controller->tray()->menu()->actions()) {
            if (action->data().toInt() == id)
                return action;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<WindowController> controller;
    int quits = 0;
};

TEST_F(WindowControllerTest, ContinuousResizingSavesTheSizeOnceAfterTheLastResize)
{
    QSignalSpy saves(controller.get(), &WindowController::sizeSaved);
    test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    // When the window last reported a new size, and when the size was saved.
    qint64 lastResizeAt = -1;
    qint64 savedAt = -1;
    QObject::connect(window.get(), &AppWindow::resized, controller.get(), [&] { lastResizeAt = clock.elapsed(); });
    QObject::connect(controller.get(), &WindowController::sizeSaved, controller.get(),
                     [&] { savedAt = clock.elapsed(); });
    // Two seconds of dragging: a new size every 50 ms.
    QSize last;
    // Each step asks for a size one pixel larger both ways, starting above the minimum so that the
    // window doesn't clamp it. At 50 ms a step this makes about 40 different sizes, and each one
    // has to push the save back.
    for (int step = 0; clock.elapsed() < 2000; ++step) {
        last = QSize(AppWindow::kMinimumWidth + 10 + step, AppWindow::kMinimumHeight + 5 + step);
        window->resize(last);
        test::spin(50);
    }
    EXPECT_EQ(saves.count(), 0) << "saved while the user was still resizing";
    ASSERT_TRUE(test::waitUntil([&] { return saves.count() > 0; }, 3000));
    // The timer may fire a little early (Qt's coarse timers allow 5 %), never at the next resize.
    EXPECT_GE(savedAt - lastResizeAt, WindowController::kSizeSaveDelayMs * 95 / 100 - 5);
    // Leaves time for a second, unwanted save to show up before the count is checked.
    test::spin(800);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(saves.first().first().toSize(), last);

    SettingsStore* store = test::await(SettingsStore::open());
    EXPECT_EQ(store->get(settings::kWindowWidth), double(last.width()));
    EXPECT_EQ(store->get(settings::kWindowHeight), double(last.height()));
    const QString line = QStringLiteral("窗口大小已保存: %1 x %2").arg(last.width()).arg(last.height());
    // Comparing the filtered log with a one-entry list checks the wording and also that the line
    // was written just once.
    EXPECT_EQ(log.lines().filter(QStringLiteral("窗口大小已保存")), QStringList{line});

    // Durable: a store opened afresh (the next start) reads the same size.
    SettingsStore::flushPending();
    // The flush must come before the reset, so that the size is in the file when the store is
    // dropped. The reset also means the file has to be named again before opening.
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
    SettingsStore* reopened = test::await(SettingsStore::open());
    EXPECT_EQ(reopened->get(settings::kWindowWidth), double(last.width()));
    EXPECT_EQ(reopened->get(settings::kWindowHeight), double(last.height()));
}

TEST_F(WindowControllerTest, CloseAsksFirstAndCancelKeepsTheWindowAndInterception) {
    // close() returns false because the window turns the close event down; the question is already
    // open when the call returns.
    EXPECT_FALSE(window->close());
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), QStringLiteral("提示"));
    EXPECT_EQ(question->message(), QStringLiteral("确定要退出应用吗？"));
    EXPECT_EQ(question->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(question->confirmButton()->text(), QStringLiteral("确定"));

    // A second press of the close button while asking asks nothing new.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(OverlayLayer::currentConfirm(), question);

    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    // The wait's result is not used, because the next line reports a question that stayed open.
    test::waitUntil([] { return OverlayLayer::currentConfirm() == nullptr; });
    EXPECT_EQ(OverlayLayer::currentConfirm(), nullptr);
    EXPECT_TRUE(window->isVisible());
    // Interception has to survive a "no", or the next close would go through without asking.
    EXPECT_TRUE(window->isPreventClose());
    EXPECT_EQ(quits, 0);

    // Escape is a "no" too.
    EXPECT_FALSE(window->close());
    ASSERT_NE(OverlayLayer::currentConfirm(), nullptr);
    QTest::keyClick(OverlayLayer::currentConfirm(), Qt::Key_Escape);
    test::waitUntil([] { return OverlayLayer::currentConfirm() == nullptr; });
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(quits, 0);
}

// Nothing is waited for after the click: the callback, the hidden window and the lifted
// interception must all be there once the click has been handled.
TEST_F(WindowControllerTest, ConfirmingTheCloseEndsTheApplication) {
    window->close();
    ASSERT_NE(OverlayLayer::currentConfirm(), nullptr);
    QTest::mouseClick(OverlayLayer::currentConfirm()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isPreventClose());
}

TEST_F(WindowControllerTest, TrayMenuHasItsItemsInOrderWithIdsOfTheirOwn) {
    QStringList labels;
    for (QAction* action : controller->tray()->menu()->actions())
        labels << (action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("显示窗口"), QStringLiteral("隐藏窗口"),
                                   QStringLiteral("|"), QStringLiteral("退出")}));
    const QList<int> ids{controller->tray()->itemId(TrayIcon::Item::Show),
                         controller->tray()->itemId(TrayIcon::Item::Hide),
                         controller->tray()->itemId(TrayIcon::Item::Quit)};
    // A set drops duplicates, so a size of 3 proves that the three ids differ.
    EXPECT_EQ(QSet<int>(ids.begin(), ids.end()).size(), 3);
    EXPECT_FALSE(ids.contains(0));
    // A second tray in the process numbers its items anew.
    TrayIcon other;
    // Ids must be unique across trays, not just within one menu.
    EXPECT_FALSE(ids.contains(other.itemId(TrayIcon::Item::Show)));
    EXPECT_EQ(controller->tray()->toolTip(), QStringLiteral("Zelvo云盘"));

    // An unknown number does nothing.
    controller->tray()->clickItem(-7);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(quits, 0);
}

TEST_F(WindowControllerTest, HideThenShowBringsTheWindowBackFocused) {
    menuAction(TrayIcon::Item::Hide)->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quits, 0); // hidden, not ended
    menuAction(TrayIcon::Item::Show)->trigger();
    EXPECT_TRUE(window->isVisible());
    // Showing takes effect at once, but the window system grants focus later, so only this check
    // waits.
    EXPECT_TRUE(test::waitUntil([&] { return window->isActiveWindow(); }));

    // From minimised too.
    window->showMinimized();
    test::waitUntil([&] { return window->isMinimized(); });
    menuAction(TrayIcon::Item::Show)->trigger();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// A second controller on the same window reports no tray. Hiding must then do nothing, because no
// menu would be left to bring the window back.
TEST_F(WindowControllerTest, WithoutANotificationAreaHidingWouldStrandTheWindow) {
    WindowController noTray(window.get(), {.quit = [] {}, .trayAvailable = [] { return false; }});
    noTray.hideWindow();
    EXPECT_TRUE(window->isVisible());
}

// The tray's quit item is already a clear decision, so no question may appear. Interception has to
// be lifted as well, or closing the window would raise that question.
TEST_F(WindowControllerTest, QuitFromTheTrayRemovesTheIconAndClosesWithoutAsking) {
    menuAction(TrayIcon::Item::Quit)->trigger();
    EXPECT_EQ(OverlayLayer::currentConfirm(), nullptr);
    EXPECT_TRUE(controller->tray()->isDestroyed());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isPreventClose());
}

TEST_F(WindowControllerTest, StatusLineJoinsTheToolTip) {
    controller->tray()->setStatusLine(QStringLiteral("下载 1.5 MB/s"));
    EXPECT_EQ(controller->tray()->toolTip(), QStringLiteral("Zelvo云盘\n下载 1.5 MB/s"));
    // An empty status must remove the line break too, leaving only the name.
    controller->tray()->setStatusLine({});
    EXPECT_EQ(controller->tray()->toolTip(), QStringLiteral("Zelvo云盘"));
}

} // namespace
} // namespace zelvo
