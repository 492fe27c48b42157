#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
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

// The niceness of the in-process dev server's workers: 10 unless ZELVO_BENCH_SERVER_NICE says
// otherwise. The server shares the client's two cores here, where a real one runs on another
// machine; at equal priority its dozens of busy connections keep the UI thread from a core.
inline int serverNiceness() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZELVO_BENCH_SERVER_NICE", &ok);
    const int niceness = ok ? value : 10;
    std::printf("dev server workers at nice %d (ZELVO_BENCH_SERVER_NICE)\n", niceness);
    return niceness;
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
