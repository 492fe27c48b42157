// The client checks for a new release once, by itself, when its window comes up.
#include "DevServer.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "shell/Startup.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/OverlayLayer.h"

#include "TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// Runs the real start-up against a local release server and inspects the offer it raises. Nothing
// here calls the checker, so the dialog can only come from the start itself.
TEST(UpdateAtStartTest, ANewerReleaseIsOfferedOnceWhenTheWindowComesUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dev::DevServerOptions options;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();
    server.publishRelease("linux", "2.2.0", "修复了若干问题", "installer bytes");
    // The address is known once the server runs, and has to be in the environment before
    // Startup::run begins.
    qputenv("ZELVO_RELEASE_CDN", QByteArray::fromStdString(server.origin() + "/cdn"));
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
    // Services left by an earlier test in this process would still carry its settings, so the
    // registry starts empty too.
    ServiceRegistry::instance().reset();

    std::unique_ptr<AppWindow> window = test::await(Startup::run({.loadPlugins = false, .singleInstance = false}));
    ASSERT_TRUE(window);
    // The offer may come after run() has returned the window.
    ASSERT_TRUE(test::waitUntil([] { return OverlayLayer::currentConfirm() != nullptr; }, 10000));
    EXPECT_EQ(OverlayLayer::currentConfirm()->title(), QStringLiteral("发现新版本：2.2.0"));
    EXPECT_EQ(OverlayLayer::currentConfirm()->message(), QStringLiteral("修复了若干问题"));
    EXPECT_EQ(OverlayLayer::currentConfirm()->confirmButton()->text(), QStringLiteral("立即更新"));
    int manifestReads = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& request : server.requests())
        manifestReads += request.path == "/cdn/client/linux/version.json";
    EXPECT_EQ(manifestReads, 1);

    OverlayLayer::currentConfirm()->reject();
    window.reset();
    // No event loop runs here, so objects waiting for deleteLater are destroyed by hand before the
    // registry and the store are reset.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ServiceRegistry::instance().reset();
    SettingsStore::resetForTesting();
    qunsetenv("ZELVO_RELEASE_CDN");
}

} // namespace
} // namespace zelvo
