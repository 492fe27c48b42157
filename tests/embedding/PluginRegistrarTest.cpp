// The registrar chain as a plug-in sees it: one wrapper per host registrar, plug-ins owned by it
// and destroyed with it, and top-level delegates that receive the view window's messages.
#include "embedding/MethodChannel.h"
#include "embedding/PluginHost.h"
#include "embedding/PluginRegistrarManager.h"
#include "embedding/WindowMessages.h"

#include "TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zelvo::embedding;
using zelvo::test::await;
using zelvo::test::waitUntil;

namespace {

// A registration function receives only the registrar reference and cannot capture anything, so it
// and the tests share their state through these globals. SetUp resets them before each test.
int g_alive = 0;
// Not owned: the wrapper goes when its host registrar does, so this must not be used after
// unloadAll.
PluginRegistrar* g_registrar = nullptr;
int g_delegateId = 0;
std::vector<std::intptr_t> g_delivered;
std::atomic<int> g_disposed{0};
WindowMessageId g_message = 0;

// Counts the messages that no delegate handled.
void dispose(WindowMessageId, std::uintptr_t, std::intptr_t) {
    ++g_disposed;
}

// The number of live instances shows when a registrar destroys the plug-ins it owns.
class CountingPlugin : public Plugin {
public:
    CountingPlugin() { ++g_alive; }
    ~CountingPlugin() override { --g_alive; }
};

// Registers like a real plug-in library does.
extern "C" void CountingPluginRegister(ZelvoDesktopPluginRegistrarRef ref) {
    PluginRegistrar* registrar = PluginRegistrarManager::instance().getRegistrar(ref);
    g_registrar = registrar;
    MethodChannel(registrar->messenger(), "counting")
        .setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->success(EncodableValue(call.method()));
        });
    // The returned id is kept for unregistering; it is 0 when the host has no view.
    g_delegateId = registrar->registerTopLevelWindowProcDelegate(
        [](WindowHandle, WindowMessageId message, std::uintptr_t,
           std::intptr_t lparam) -> std::optional<std::intptr_t> {
            // An empty optional means "not handled" and lets the message go on, in the end to the
            // disposer. Returning 0 below is a real result and marks it as handled.
            if (message != g_message)
                return std::nullopt;
            g_delivered.push_back(lparam);
            return 0;
        });
    // Ownership passes to the registrar, so the plug-in lives exactly as long as the registrar
    // keeps it.
    registrar->addPlugin(std::make_unique<CountingPlugin>());
}

class PluginRegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_alive = 0;
        g_registrar = nullptr;
        g_delegateId = 0;
        g_delivered.clear();
        g_disposed = 0;
        g_message = registerWindowMessage("test.registrar.message");
        setWindowMessageDisposer(g_message, &dispose);
    }
    // The disposer is set per message id, not per host, so it would otherwise stay in place after
    // the test.
    void TearDown() override { setWindowMessageDisposer(g_message, nullptr); }
};

TEST_F(PluginRegistrarTest, ManagerCreatesOneWrapperPerRegistrar) {
    QWidget window;
    PluginHost host(&window);
    // The manager is shared by the whole process, so counts are compared with this starting value
    // and not with fixed numbers.
    const std::size_t before = PluginRegistrarManager::instance().count();
    host.registerPlugin("counting", &CountingPluginRegister);
    ASSERT_NE(g_registrar, nullptr);
    EXPECT_EQ(PluginRegistrarManager::instance().getRegistrar(g_registrar->ref()), g_registrar);
    EXPECT_EQ(PluginRegistrarManager::instance().count(), before + 1);
    // The host keeps its messenger as a child object; the plug-in must get that messenger's own
    // plug-in end.
    EXPECT_EQ(g_registrar->messenger(), static_cast<Messenger*>(host.findChild<Messenger*>())->pluginEnd());
    ASSERT_NE(g_registrar->view(), nullptr);
    EXPECT_EQ(g_registrar->view()->widget(), &window);
    EXPECT_EQ(g_registrar->view()->nativeWindow(), windowHandleFor(&window));
    EXPECT_EQ(host.loadedPlugins(), QStringList{"counting"});
}

TEST_F(PluginRegistrarTest, DestroyingTheHostRegistrarDestroysThePlugin) {
    QWidget window;
    PluginHost host(&window);
    const std::size_t before = PluginRegistrarManager::instance().count();
    host.registerPlugin("counting", &CountingPluginRegister);
    // The same function registers under a second name, giving a second wrapper and plug-in;
    // g_registrar and g_delegateId now describe only this one.
    host.registerPlugin("counting2", &CountingPluginRegister);
    EXPECT_EQ(g_alive, 2);
    EXPECT_EQ(await(host.channel("counting").call("ping")), MethodReply::success(EncodableValue("ping")));
    host.unloadAll();
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(PluginRegistrarManager::instance().count(), before);
    EXPECT_TRUE(host.loadedPlugins().isEmpty());
}

// The host created at start-up is a child of the main window: closing the window for good ends
// the plug-ins.
TEST_F(PluginRegistrarTest, DestroyingTheWindowDestroysHostAndPlugins) {
    auto window = std::make_unique<QWidget>();
    // The window is passed both as the view and as the parent, so Qt deletes the host along with
    // the window and no delete is needed here.
    auto* host = new PluginHost(window.get(), window.get());
    host->registerPlugin("counting", &CountingPluginRegister);
    EXPECT_EQ(g_alive, 1);
    window.reset();
    EXPECT_EQ(g_alive, 0);
}

TEST_F(PluginRegistrarTest, TopLevelDelegateGetsMessagesPostedToTheViewsRootWindow) {
    QWidget top;
    auto* inner = new QWidget(&top); // the view is a child; delegates attach to its top level
    PluginHost host(inner);
    host.registerPlugin("counting", &CountingPluginRegister);
    ASSERT_GT(g_delegateId, 0);
    const WindowHandle root = getAncestor(g_registrar->view()->nativeWindow(), AncestorKind::Root);
    EXPECT_EQ(root, windowHandleFor(&top));
    // Posts from another thread and joins it at once; the delegate runs later, when waitUntil
    // turns the event loop.
    std::thread([&] { EXPECT_TRUE(postMessage(root, g_message, 0, 77)); }).join();
    ASSERT_TRUE(waitUntil([] { return g_delivered.size() == 1; }));
    EXPECT_EQ(g_delivered.front(), 77);

    // After the plug-in is gone its delegate is gone too: the message is not handled, so it is
    // passed to the disposer instead of reaching a destroyed plug-in.
    host.unloadAll();
    EXPECT_TRUE(postMessage(root, g_message, 0, 78));
    // A count of exactly 1 also shows that 77 was not disposed of: the delegate handled it, and
    // only 78 came here.
    ASSERT_TRUE(waitUntil([] { return g_disposed == 1; }));
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(PluginRegistrarTest, UnregisteredDelegateNoLongerReceives) {
    QWidget window;
    PluginHost host(&window);
    host.registerPlugin("counting", &CountingPluginRegister);
    g_registrar->unregisterTopLevelWindowProcDelegate(g_delegateId);
    EXPECT_TRUE(postMessage(windowHandleFor(&window), g_message, 0, 1));
    // The disposer's count signals that the message has been dealt with; without this wait the
    // empty list would prove nothing.
    ASSERT_TRUE(waitUntil([] { return g_disposed == 1; }));
    EXPECT_TRUE(g_delivered.empty());
}

// Without a view there is no window to attach a delegate to, but registration still completes and
// the channel still answers.
TEST_F(PluginRegistrarTest, HostWithoutViewGivesNoViewAndNoDelegate) {
    PluginHost host(nullptr);
    host.registerPlugin("counting", &CountingPluginRegister);
    EXPECT_EQ(g_registrar->view(), nullptr);
    EXPECT_EQ(g_delegateId, 0);
    EXPECT_EQ(await(host.channel("counting").call("still works")).value(), EncodableValue("still works"));
}

} // namespace
