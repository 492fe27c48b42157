// Measures what a set costs the UI thread while the store holds ~20 MB of values, how long the
// UI thread can stall while those values are written, and how many file writes 100 quick sets
// take. Prints plain figures; run it from an optimised build.
#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using zelvo::SettingsStore;

namespace {

template <typename T> T await(QCoro::Task<T>&& task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = true;
        } else {
            result = co_await std::move(task);
        }
        done = true;
    };
    auto running = runner();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

QStringList records(int count, int length, int salt) {
    QStringList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString s = QStringLiteral("{\"id\":%1,\"salt\":%2,\"pad\":\"").arg(i).arg(salt);
        s += QString(length - s.size() - 2, QLatin1Char('x'));
        s += QStringLiteral("\"}");
        list.append(s);
    }
    return list;
}

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore::setBackingFile(dir.filePath("settings.json"));
    SettingsStore* store = await(SettingsStore::open());

    // ~20 MB of values, in the shape the client stores: two lists of JSON records.
    constexpr int kRecords = 10000;
    constexpr int kRecordLength = 1000;
    await(store->setTextList("upload_tasks", records(kRecords, kRecordLength, 0)));
    await(store->setTextList("completed_download_tasks", records(kRecords, kRecordLength, 1)));
    const qint64 fileSize = QFileInfo(SettingsStore::backingFile()).size();

    // Watches the UI thread: the longest gap between 1-ms ticks is the longest stall.
    QElapsedTimer tickClock;
    qint64 lastTick = 0;
    qint64 longestGapNs = 0;
    // The same in CPU time of the UI thread, which a busy machine does not inflate.
    qint64 lastTickCpu = threadCpuNs();
    qint64 longestBusyNs = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        longestGapNs = std::max(longestGapNs, now - lastTick);
        lastTick = now;
        const qint64 cpu = threadCpuNs();
        longestBusyNs = std::max(longestBusyNs, cpu - lastTickCpu);
        lastTickCpu = cpu;
    });

    // 1. UI-thread cost of one setTextList, each awaited (every set triggers a 20 MB write).
    constexpr int kRounds = 60;
    // Each input differs from the stored list; the records themselves are shared, as the
    // client's lists share theirs when it replaces one record.
    const QStringList base = records(kRecords, kRecordLength, 2);
    std::vector<QStringList> inputs;
    for (int r = 0; r < kRounds; ++r) {
        QStringList list = base;
        list[r] = QStringLiteral("{\"round\":%1}").arg(r);
        inputs.push_back(list);
    }
    std::vector<double> costUs;
    QElapsedTimer writeClock;
    writeClock.start();
    tickClock.start();
    lastTickCpu = threadCpuNs();
    ticker.start();
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer t;
        t.start();
        auto task = store->setTextList("upload_tasks", inputs[size_t(r)]);
        costUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        await(std::move(task));
    }
    ticker.stop();
    const double msPerWrite = double(writeClock.elapsed()) / kRounds;

    // 2. 100 quick sets in a row, awaited together.
    const int writesBefore = SettingsStore::fileWriteCount();
    std::vector<QCoro::Task<>> tasks;
    std::vector<double> quickUs;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        tasks.push_back(store->setTextList("upload_tasks", inputs[size_t(i % kRounds)]));
        quickUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        // Let the event loop run between sets, as it would between user actions.
        QCoreApplication::processEvents();
    }
    for (auto& task : tasks)
        await(std::move(task));
    const int quickWrites = SettingsStore::fileWriteCount() - writesBefore;

    std::printf("settings file size:                      %.1f MB\n", double(fileSize) / 1e6);
    std::printf(
        "setTextList UI-thread cost (awaited):     median %.1f us, p99 %.1f us, max %.1f us (%d sets)\n",
        percentile(costUs, 0.5), percentile(costUs, 0.99), percentile(costUs, 1.0), kRounds);
    std::printf("setTextList UI-thread cost (quick sets):  median %.1f us, p99 %.1f us\n",
                percentile(quickUs, 0.5), percentile(quickUs, 0.99));
    std::printf("longest gap between 1-ms UI ticks:       %.2f ms wall, %.2f ms UI-thread CPU\n",
                double(longestGapNs) / 1e6, double(longestBusyNs) / 1e6);
    std::printf("time per 20 MB write (set to done):      %.1f ms\n", msPerWrite);
    std::printf("file writes for 100 quick sets:          %d\n", quickWrites);
    SettingsStore::resetForTesting();
    return 0;
}
