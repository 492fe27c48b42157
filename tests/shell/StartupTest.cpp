#include "account/SessionStore.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "shell/HomeGate.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "shell/RootShell.h"
#include "shell/Startup.h"
#include "desktop/WindowController.h"
#include "desktop/AppWindow.h"
#include "net/ApiClient.h"

#include "TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.json")));
        ServiceRegistry::instance().reset();
    }
    void TearDown() override
    {
        window.reset();
        SettingsStore::resetForTesting();
    }

    std::unique_ptr<AppWindow> start()
    {
        return test::await(Startup::run({.loadPlugins = false}));
    }

    QTemporaryDir dir;
    std::unique_ptr<AppWindow> window;
};

TEST_F(StartupTest, ShowsTheTitledCentredWindowWithCloseInterception)
{
    window = start();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zelvo云盘"));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(window->frameGeometry().center().x(), area.center().x(), 2);
    EXPECT_NEAR(window->frameGeometry().center().y(), area.center().y(), 2);

    EXPECT_TRUE(window->isPreventClose());
    QSignalSpy closeRequests(window.get(), &AppWindow::closeRequested);
    // Intercepted: with nobody confirming, the request is all that happens...
    window->disconnect(window->findChild<RootShell*>()->windowController());
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closeRequests.count(), 1);
    // ...until the close is meant.
    window->closeForReal();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StartupTest, MountsTheRootViewAndTheOverlayLayer)
{
    window = start();
    auto* shell = window->findChild<RootShell*>();
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(shell->homeGate(), nullptr);
    // Without a stored session the restore ends signed out, after the spinner.
    EXPECT_TRUE(test::waitUntil([&] { return shell->homeGate()->shown() == HomeGate::Shown::SignIn; }));
    EXPECT_EQ(OverlayLayer::window(), window.get());
}

TEST_F(StartupTest, RegistersTheSharedHttpClientEagerly)
{
    window = start();
    auto& registry = ServiceRegistry::instance();
    ASSERT_TRUE(registry.isRegistered<ApiClient>());
    EXPECT_EQ(registry.get<ApiClient>(), registry.get<ApiClient>());
    // The client sends the tokens of the session the account services keep.
    ASSERT_TRUE(registry.isRegistered<SessionStore>());
    EXPECT_EQ(registry.get<ApiClient>()->tokenStore(), registry.get<SessionStore>());
}

TEST_F(StartupTest, OpensAtTheSavedSizeWhenThereIsOne)
{
    SettingsStore* store = test::await(SettingsStore::open());
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    // Smaller than the screen in both directions, and not smaller than the window allows.
    const QSize wanted = QSize(AppWindow::kMinimumWidth, AppWindow::kMinimumHeight).boundedTo(area);
    test::await(store->setDouble(QStringLiteral("window_width"), wanted.width()));
    test::await(store->setDouble(QStringLiteral("window_height"), wanted.height()));
    window = start();
    EXPECT_EQ(window->size(), wanted);
}

// Damaged settings are set aside while the window opens; the user is told once, over the window,
// and the next start is a normal one.
TEST_F(StartupTest, DamagedSettingsAreReportedOnceOverTheWindow)
{
    QFile damaged(dir.filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"zelvo.window_width\": 1");
    damaged.close();

    window = start();
    ASSERT_NE(OverlayLayer::currentNotice(), nullptr);
    EXPECT_EQ(OverlayLayer::currentNotice()->text(), QString::fromUtf8(Startup::kSettingsResetNotice));

    window.reset();
    SettingsStore::resetForTesting();
    ServiceRegistry::instance().reset();
    window = start();
    EXPECT_EQ(OverlayLayer::currentNotice(), nullptr);
}

} // namespace
} // namespace zelvo
