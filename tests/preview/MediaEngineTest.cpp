// The media engine's start: refused with a diagnostic where libmpv cannot run, then once per process.
#include "TestSupport.h"

#include "preview/MediaEngine.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zelvo::test {
namespace {

TEST(MediaEngineTest, RefusesUnderAnotherNumericLocaleThenStartsOnce) {
    // libmpv makes no player unless LC_NUMERIC is "C"; the start must say so and stop.
    if (MediaEngine::isInitialized())
        GTEST_SKIP() << "the engine started earlier in this process (a repeated run)";
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale here";
    {
        LogCapture log;
        EXPECT_THROW(MediaEngine::initialize(), MediaEngineError);
        EXPECT_FALSE(MediaEngine::isInitialized());
        EXPECT_EQ(log.count(QStringLiteral("媒体引擎无法加载")), 1);
    }
    std::setlocale(LC_NUMERIC, before.c_str());

    LogCapture log;
    MediaEngine::initialize();
    EXPECT_TRUE(MediaEngine::isInitialized());
    MediaEngine::initialize();
    EXPECT_EQ(log.count(QStringLiteral("媒体引擎已初始化")), 1);
    EXPECT_TRUE(MediaEngine::version().startsWith(QStringLiteral("2.")));
}

} // namespace
} // namespace zelvo::test
