// Window messages: named ids, posting from any thread with delivery on the UI thread, and what
// happens to a message whose window is gone.
#include "embedding/WindowMessages.h"

#include "TestSupport.h"

#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace zelvo::embedding;
using zelvo::test::spin;
using zelvo::test::waitUntil;

namespace {

// Counts what the disposer of the test's message ids receives (plain function, as required).
std::atomic<int> g_messengersDisposed{0};
// The disposed message's lparam, kept as a number so that a test can compare it after the int
// behind it has been deleted. SetUp does not reset it, so it means something only once the counter
// has risen.
std::atomic<std::intptr_t> g_lastDisposedLparam{0};

// Deletes lparam as an int, so a message that may end here must carry a heap int or zero. A test
// must not delete an int once its post has succeeded.
void countDisposed(WindowMessageId, std::uintptr_t, std::intptr_t lparam) {
    ++g_messengersDisposed;
    g_lastDisposedLparam = lparam;
    delete reinterpret_cast<int*>(lparam);
}

// One delivery as a delegate saw it. lparam is for comparison only: a handling delegate deletes
// the int right after recording it.
struct Received {
    WindowHandle window;
    WindowMessageId message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    QThread* thread;
};

// Gives each test its own message id with countDisposed as the disposer. A posted int ends in one
// of two ways that the tests tell apart: a handling delegate deletes it, or the disposer does and
// the counter rises.
class WindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is global and outlives the fixture; without the reset, the exact counts
        // expected below would include earlier tests.
        g_messengersDisposed = 0;
        // The same name gives the same id, so the test's name is part of it: a delegate then
        // ignores messages of other tests.
        messageId = registerWindowMessage(
            "test.window.message." +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        setWindowMessageDisposer(messageId, &countDisposed);
    }
    void TearDown() override {
        // The delegates capture this, so they must be gone before the fixture is destroyed.
        for (int id : delegates)
            removeWindowProcDelegate(id);
        setWindowMessageDisposer(messageId, nullptr);
    }

    // Adds a recording delegate and keeps its id for TearDown. With handle true it consumes the
    // message; with false it records it and passes it on.
    int listen(WindowHandle window, bool handle = true) {
        const int id =
            addWindowProcDelegate(window,
                                  [this, handle](WindowHandle w, WindowMessageId m, std::uintptr_t wp,
                                                 std::intptr_t lp) -> std::optional<std::intptr_t> {
                                      // Other messages are declined unrecorded, which keeps the
                                      // counts in received exact.
                                      if (m != messageId)
                                          return std::nullopt;
                                      received.push_back({w, m, wp, lp, QThread::currentThread()});
                                      if (!handle)
                                          return std::nullopt;
                                      // Returning a value claims the message and the disposer is
                                      // not run for it, so the int has to be freed here.
                                      delete reinterpret_cast<int*>(lp);
                                      return 0;
                                  });
        delegates.push_back(id);
        return id;
    }

    WindowMessageId messageId = 0;
    std::vector<int> delegates;
    std::vector<Received> received;
};

TEST(WindowMessageIds, SameNameSameIdNonzeroAndDistinctOtherwise) {
    const WindowMessageId a = registerWindowMessage("me.tavin.orlo.aria2link.POST_DOWNLOAD_EVENT");
    const WindowMessageId b = registerWindowMessage("me.tavin.orlo.aria2link.POST_DOWNLOAD_EVENT");
    const WindowMessageId c = registerWindowMessage("another");
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The range that Windows uses for registered messages.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    // An empty name gives 0, the value that postMessage refuses as a message.
    EXPECT_EQ(registerWindowMessage(""), 0u);
    // Same answer from another thread.
    WindowMessageId fromThread = 0;
    std::thread([&] { fromThread = registerWindowMessage("another"); }).join();
    EXPECT_EQ(fromThread, c);
}

TEST_F(WindowMessagesTest, PostFromAnotherThreadIsDeliveredOnTheUiThread) {
    QWidget window;
    const WindowHandle handle = windowHandleFor(&window);
    listen(handle);
    std::vector<bool> posted;
    std::thread engine([&] {
        // wparam carries the sequence number 0 to 49, which the loop below compares with the
        // position in received.
        for (int i = 0; i < 50; ++i)
            posted.push_back(postMessage(handle, messageId, std::uintptr_t(i), std::intptr_t(new int(i))));
    });
    // Joining blocks the UI thread until all fifty posts have returned, so a post that waited for
    // its delivery would hang here.
    engine.join();
    ASSERT_TRUE(waitUntil([&] { return received.size() == 50; }));
    for (bool ok : posted)
        EXPECT_TRUE(ok);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].thread, QThread::currentThread());
        EXPECT_EQ(received[i].window, handle);
        EXPECT_EQ(received[i].wparam, i) << "delivered out of order";
    }
    // The delegate freed all fifty ints; a disposer call would mean a second delete.
    EXPECT_EQ(g_messengersDisposed, 0);
}

TEST_F(WindowMessagesTest, NeverDeliveredInsideThePost) {
    QWidget window;
    const WindowHandle handle = windowHandleFor(&window);
    listen(handle);
    ASSERT_TRUE(postMessage(handle, messageId, 0, std::intptr_t(new int(1))));
    // The post came from the UI thread itself and must still only queue the message.
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
}

TEST_F(WindowMessagesTest, PostAfterTheWindowIsGoneFailsAndQueuesNothing) {
    WindowHandle handle = nullptr;
    {
        QWidget window;
        handle = windowHandleFor(&window);
        listen(handle);
    }
    int* record = new int(5);
    // Starts as true so that the check below proves that the call returned false.
    std::atomic<bool> posted{true};
    std::thread([&] { posted = postMessage(handle, messageId, 0, std::intptr_t(record)); }).join();
    EXPECT_FALSE(posted);
    delete record; // the poster still owns it
    spin(30);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(g_messengersDisposed, 0);
    // A handle whose window is gone may still be asked about; both lookups answer nullptr.
    EXPECT_EQ(getAncestor(handle, AncestorKind::Root), nullptr);
    EXPECT_EQ(widgetFor(handle), nullptr);
}

TEST_F(WindowMessagesTest, QueuedMessageForAWindowThatWentAwayIsDisposed) {
    auto window = std::make_unique<QWidget>();
    const WindowHandle handle = windowHandleFor(window.get());
    listen(handle);
    int* record = new int(9);
    ASSERT_TRUE(postMessage(handle, messageId, 0, std::intptr_t(record)));
    window.reset(); // before the event loop ran
    ASSERT_TRUE(waitUntil([&] { return g_messengersDisposed == 1; }));
    // Compares addresses only, as countDisposed has already deleted the int.
    EXPECT_EQ(g_lastDisposedLparam, std::intptr_t(record));
    EXPECT_TRUE(received.empty());
}

TEST_F(WindowMessagesTest, UnhandledMessageIsDisposedAndHandledStopsTheChain) {
    QWidget window;
    const WindowHandle handle = windowHandleFor(&window);
    listen(handle, /*handle=*/false);
    ASSERT_TRUE(postMessage(handle, messageId, 1, std::intptr_t(new int(1))));
    // The one delegate returned nullopt, so nobody claimed the message and the disposer ran. The
    // count stays at 1 for the rest of the test.
    ASSERT_TRUE(waitUntil([&] { return g_messengersDisposed == 1; }));
    EXPECT_EQ(received.size(), 1u);

    // Now a handling delegate after the passive one: both see it in order, nothing is disposed;
    // a third delegate after the handler never sees it.
    listen(handle, /*handle=*/true);
    listen(handle, /*handle=*/false);
    received.clear();
    ASSERT_TRUE(postMessage(handle, messageId, 2, std::intptr_t(new int(2))));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
    // Leaves time for a wrong third delivery to show before the exact count is checked.
    spin(20);
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(g_messengersDisposed, 1);
}

TEST_F(WindowMessagesTest, MessageWithoutDelegatesOrDisposerIsSimplyDropped) {
    QWidget window;
    const WindowHandle handle = windowHandleFor(&window);
    const WindowMessageId plain = registerWindowMessage("test.window.plain");
    // True means queued, not handled: nobody listens for this id. It has no disposer either, so
    // lparam owns nothing.
    EXPECT_TRUE(postMessage(handle, plain, 0, 0));
    spin(20);
    EXPECT_EQ(g_messengersDisposed, 0);
    EXPECT_FALSE(postMessage(handle, 0, 0, 0)) << "message 0 is not a message";
    EXPECT_FALSE(postMessage(nullptr, plain, 0, 0));
}

TEST_F(WindowMessagesTest, AncestorsFollowTheWidgetTree) {
    QWidget top;
    auto* middle = new QWidget(&top);
    auto* child = new QWidget(middle);
    const WindowHandle topHandle = windowHandleFor(&top);
    const WindowHandle childHandle = windowHandleFor(child);
    const WindowHandle middleHandle = windowHandleFor(middle);
    EXPECT_EQ(windowHandleFor(&top), topHandle) << "one handle per widget";
    EXPECT_EQ(getAncestor(childHandle, AncestorKind::Root), topHandle);
    EXPECT_EQ(getAncestor(childHandle, AncestorKind::Parent), middleHandle);
    EXPECT_EQ(getAncestor(topHandle, AncestorKind::Root), topHandle);
    // A top-level window is its own root but has no parent.
    EXPECT_EQ(getAncestor(topHandle, AncestorKind::Parent), nullptr);
    // Read from another thread, as the engine's callback does.
    WindowHandle fromThread = nullptr;
    std::thread([&] { fromThread = getAncestor(childHandle, AncestorKind::Root); }).join();
    EXPECT_EQ(fromThread, topHandle);

    // Reparented into another top-level window: the root follows.
    QWidget otherTop;
    // Reparenting moves ownership as well: otherTop now deletes child, and top is left with
    // middle.
    child->setParent(&otherTop);
    EXPECT_EQ(getAncestor(childHandle, AncestorKind::Root), windowHandleFor(&otherTop));
    EXPECT_EQ(widgetFor(childHandle), child);
}

} // namespace
