// The host loads the real plug-in libraries from the executable's directory and calls their
// exported registration functions, as the client does at start-up.
#include "embedding/PluginHost.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zelvo::embedding;
using zelvo::test::await;

namespace {

QString pluginPath(const QString& name) {
    for (const auto& plugin : PluginHost::bundledPlugins())
        if (plugin.name == name)
            return QDir(QCoreApplication::applicationDirPath()).filePath(plugin.fileName);
    return {};
}

TEST(PluginHost, LoadAllRegistersTheBundledPluginsAndEndsWithTheWindow) {
    auto window = std::make_unique<QWidget>();
    const QStringList loaded = PluginHost::loadAll(window.get());
    ASSERT_NE(PluginHost::instance(), nullptr);
    EXPECT_EQ(PluginHost::loadAll(window.get()), loaded) << "a second call loads nothing new";

    ASSERT_TRUE(QFileInfo::exists(pluginPath("shellreveal")));
    ASSERT_TRUE(loaded.contains("shellreveal"));
    const MethodReply version =
        await(PluginHost::instance()->channel("shellreveal").call("getPlatformVersion"));
    ASSERT_TRUE(version.isSuccess()) << version.toDebugString();
    EXPECT_TRUE(version.value().isString());

    // Whatever is built next to the executable is loaded, and nothing else.
    EXPECT_EQ(loaded.contains("aria2link"), QFileInfo::exists(pluginPath("aria2link")));

    window.reset();
    EXPECT_EQ(PluginHost::instance(), nullptr);
}

// The aria2 bridge comes from another part of the tree; once it is built it must register too.
TEST(PluginHost, Aria2LinkPluginRegistersWhenBuilt) {
    if (!QFileInfo::exists(pluginPath("aria2link")))
        GTEST_SKIP() << "libaria2link_plugin.so is not built";
    QWidget window;
    PluginHost host(&window);
    QString error;
    ASSERT_TRUE(
        host.loadPlugin(PluginHost::bundledPlugins().front(), QCoreApplication::applicationDirPath(), &error))
        << error.toStdString();
    const MethodReply reply = await(host.channel("aria2link").call("getPlatformVersion"));
    ASSERT_TRUE(reply.isSuccess()) << reply.toDebugString();
    EXPECT_TRUE(reply.value().isString());
}

TEST(PluginHost, MissingLibraryOrSymbolIsReportedNotFatal) {
    PluginHost host(nullptr);
    QString error;
    EXPECT_FALSE(host.loadPlugin({"nothing", "libno_such_plugin.so", "X"},
                                 QCoreApplication::applicationDirPath(), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(host.loadPlugin({"wrong", "libshellreveal_plugin.so", "NoSuchRegisterFunction"},
                                 QCoreApplication::applicationDirPath(), &error));
    EXPECT_TRUE(error.contains("NoSuchRegisterFunction")) << error.toStdString();
    EXPECT_TRUE(host.loadedPlugins().isEmpty());
}

} // namespace
