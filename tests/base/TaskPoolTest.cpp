#include "TestSupport.h"

#include "base/TaskPool.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

// A one-slot pool runs its tasks one after the other, in the order they asked, and frees the
// slot when a task throws.
TEST(TaskPoolTest, OneSlotRunsTasksInTurnAndSurvivesAThrow) {
    TaskPool pool(1);
    QStringList events;
    int maxRunning = 0;
    const auto task = [&](const QString& name, int ms, bool fail) {
        return [&, name, ms, fail]() -> QCoro::Task<void> {
            events.append(name + QStringLiteral("+"));
            maxRunning = qMax(maxRunning, pool.running());
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
            events.append(name + QStringLiteral("-"));
            if (fail)
                throw std::runtime_error("boom");
        };
    };
    auto a = pool.run(task(QStringLiteral("a"), 30, true));
    auto b = pool.run(task(QStringLiteral("b"), 5, false));
    auto c = pool.run(task(QStringLiteral("c"), 5, false));
    EXPECT_EQ(pool.waiting(), 2);
    EXPECT_THROW(test::await(std::move(a)), std::runtime_error);
    test::await(std::move(b));
    test::await(std::move(c));
    EXPECT_EQ(events, (QStringList{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(pool.running(), 0);
    EXPECT_EQ(pool.waiting(), 0);
}

TEST(TaskPoolTest, TwoSlotsRunTwoAtOnce) {
    TaskPool pool(2);
    int maxRunning = 0;
    const auto task = [&]() -> QCoro::Task<void> {
        maxRunning = qMax(maxRunning, pool.running());
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    };
    auto a = pool.run(task);
    auto b = pool.run(task);
    auto c = pool.run(task);
    test::await(std::move(a));
    test::await(std::move(b));
    test::await(std::move(c));
    EXPECT_EQ(maxRunning, 2);
}

// The page that holds the pool may be closed while its tasks run or wait (an upload outlives the
// browser page): every task still runs to its end, in turn.
TEST(TaskPoolTest, TasksOutliveTheirPool) {
    auto pool = std::make_unique<TaskPool>(1);
    QStringList events;
    const auto task = [&events](const QString& name) {
        return [&events, name]() -> QCoro::Task<void> {
            events.append(name + QStringLiteral("+"));
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            events.append(name + QStringLiteral("-"));
        };
    };
    auto a = pool->run(task(QStringLiteral("a")));
    auto b = pool->run(task(QStringLiteral("b")));
    ASSERT_EQ(pool->waiting(), 1);
    pool.reset();
    test::await(std::move(a));
    test::await(std::move(b));
    EXPECT_EQ(events, (QStringList{"a+", "a-", "b+", "b-"}));
}

} // namespace
} // namespace zelvo
