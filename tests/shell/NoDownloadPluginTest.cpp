// The client without its download plug-in (a broken or partial install): the window opens and
// every download says the engine is not ready, instead of nothing happening.
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "files/FileEntry.h"
#include "shell/Startup.h"
#include "transfer/download/DownloadManager.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(NoDownloadPluginTest, TheWindowOpensAndADownloadSaysTheEngineIsNotReady) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
    ServiceRegistry::instance().reset();
    // Only the folder-open plug-in is installed.
    const QString plugins = dir.filePath(QStringLiteral("plugins"));
    ASSERT_TRUE(QDir().mkpath(plugins));
    ASSERT_TRUE(
        QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/libshellreveal_plugin.so"),
                    plugins + QStringLiteral("/libshellreveal_plugin.so")));

    test::LogCapture log;
    std::unique_ptr<AppWindow> window =
        test::await(Startup::run({.loadPlugins = true, .pluginDirectory = plugins, .singleInstance = false}));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log.count(QStringLiteral("已加载插件: shellreveal")), 1);

    auto& registry = ServiceRegistry::instance();
    ASSERT_TRUE(registry.isRegistered<DownloadManager>());
    const auto downloads = registry.get<DownloadManager>();
    EXPECT_FALSE(downloads->engineReady());

    FileEntry file;
    file.id = QStringLiteral("42");
    file.name = QStringLiteral("报告.pdf");
    file.type = EntryType::File;
    file.size = 1024;
    test::await(downloads->downloadEntry(file));
    ASSERT_NE(OverlayLayer::currentNotice(), nullptr);
    EXPECT_EQ(OverlayLayer::currentNotice()->text(), QStringLiteral("下载引擎未初始化"));
    EXPECT_TRUE(downloads->activeTasks().isEmpty());

    // The registry (and the manager on the engine client) goes before the window and its plug-in host.
    registry.reset();
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SettingsStore::resetForTesting();
}

} // namespace
} // namespace zelvo
