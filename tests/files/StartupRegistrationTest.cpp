/*
 * Checks what Startup::run() puts into the process-wide ServiceRegistry and what each AccountScope
 * holds for itself. The test points SettingsStore at a temporary file and empties the registry,
 * awaits start-up without plugins, then asks for each file service twice and compares the results.
 * Registry and settings are shared by the whole process, so both are reset before and after.
 */
#include "base/QueryCache.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "shell/AccountScope.h"
#include "shell/Startup.h"
#include "desktop/AppWindow.h"
#include "files/DirectLinkService.h"
#include "files/ShareService.h"
#include "files/FileService.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Start-up registers the file services as lazy singletons. The query cache is not process-wide:
// each signed-in account gets its own, with the fixed policy.
TEST(FileServicesAtStartUp, AreSingletonsAndTheCacheHasTheStartUpPolicy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.json")));
    auto& registry = ServiceRegistry::instance();
    registry.reset();

    auto window = test::await(Startup::run({.loadPlugins = false}));
    ASSERT_TRUE(registry.isRegistered<FileService>());
    ASSERT_TRUE(registry.isRegistered<DirectLinkService>());
    const auto files = registry.get<FileService>();
    // Checked before comparing, because two null results would also be equal.
    ASSERT_TRUE(files);
    EXPECT_EQ(files, registry.get<FileService>());
    const auto links = registry.get<DirectLinkService>();
    ASSERT_TRUE(links);
    EXPECT_EQ(links, registry.get<DirectLinkService>());
    ASSERT_TRUE(registry.isRegistered<ShareService>());
    EXPECT_EQ(registry.get<ShareService>(), registry.get<ShareService>());

    EXPECT_FALSE(registry.isRegistered<QueryCache>());
    AccountScope first(QStringLiteral("1001"));
    AccountScope second(QStringLiteral("1002"));
    EXPECT_NE(first.queryCache(), second.queryCache());
    const auto cache = first.queryCache();
    EXPECT_EQ(cache->policy().freshFor, 300s);
    EXPECT_EQ(cache->policy().keptFor, 1800s);
    EXPECT_EQ(cache->policy().retries, 3);
    EXPECT_EQ(cache->policy().retryDelay, 1500ms);

    // The window is destroyed first, while the services are still registered; the registry is
    // emptied after it.
    window.reset();
    registry.reset();
    SettingsStore::resetForTesting();
}

} // namespace
} // namespace zelvo
