#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <type_traits>

namespace zelvo::bench {

// Waits in the event loop, as the client's own loop does, until `done` holds. The thread sleeps
// between events: QCoreApplication::processEvents(flags, ms) drops WaitForMoreEvents and would
// spin a whole core, which on two cores slows down the very work being timed. The check also runs
// every 10 ms, for conditions that change without an event of this thread.
inline void waitUntil(const std::function<bool()>& done) {
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

// Runs the event loop until the task has finished, and returns its value.
template <typename T> T await(QCoro::Task<T>&& task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = true;
        } else {
            result = co_await std::move(task);
        }
        loop.quit();
    };
    auto running = runner();
    if (!result)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace zelvo::bench
