// Measures what small sets cost while the store holds ~20 MB of transfer records: one small key
// set every 100 ms for 10 s, as a transfer's progress would. Prints the bytes this process wrote
// during those 10 s (from /proc/self/io: write_bytes, what reached the block layer, and wchar,
// what went through write calls), the UI-thread cost of each set, the longest stall of the UI
// thread, and for comparison what opening the store and one 10 MB record set cost.
// Run it from an optimised build; an optional argument names the folder for the database
// (default: a temporary folder under the system's temporary directory, which must be on disk).
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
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

struct IoCounters {
    qint64 writeBytes = -1;
    qint64 wchar = -1;
};

IoCounters readIo() {
    IoCounters io;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            io.writeBytes = line.mid(12).trimmed().toLongLong();
        else if (line.startsWith("wchar:"))
            io.wchar = line.mid(6).trimmed().toLongLong();
    }
    return io;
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

qint64 storeBytes(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<QTemporaryDir> dir;
    if (argc > 1)
        dir.emplace(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/settings-bench-XXXXXX"));
    else
        dir.emplace();
    if (!dir->isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString path = dir->filePath(QStringLiteral("settings.sqlite3"));
    SettingsStore::setBackingFile(path);
    SettingsStore* store = await(SettingsStore::open());

    // ~20 MB of values, in the shape the client stores: two lists of JSON records.
    constexpr int kRecords = 10000;
    constexpr int kRecordLength = 1000;
    await(store->set(zelvo::settings::kUploadTasks, records(kRecords, kRecordLength, 0)));
    await(store->set(zelvo::settings::kCompletedDownloadTasks, records(kRecords, kRecordLength, 1)));

    // Opening the store again: the load and check run off the UI thread.
    SettingsStore::resetForTesting();
    QElapsedTimer openClock;
    openClock.start();
    store = await(SettingsStore::open());
    const double openMs = double(openClock.nsecsElapsed()) / 1e6;
    const qint64 storedBytes = storeBytes(path);

    // Watches the UI thread: the most CPU it spent between two 1-ms ticks is its longest stall.
    // Wall-clock gaps are printed too, but on a busy machine they measure the scheduler.
    QElapsedTimer tickClock;
    qint64 lastTick = 0;
    qint64 longestGapNs = 0;
    qint64 lastTickCpu = 0;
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

    // One small key every 100 ms for 10 s, never awaited by the setter (as a progress update
    // is not); every set must still complete.
    constexpr int kSets = 100;
    const auto key = zelvo::settings::kVideoProgress(QStringLiteral("bench-file"));
    std::vector<double> setUs;
    std::vector<double> setCpuUs;
    std::vector<QCoro::Task<>> pending;
    pending.reserve(kSets);
    int completed = 0;
    const auto setAndCount = [&](QCoro::Task<> set) -> QCoro::Task<> {
        co_await std::move(set);
        ++completed;
    };
    const int writesBefore = SettingsStore::fileWriteCount();
    const IoCounters ioBefore = readIo();
    QTimer pacer;
    pacer.setInterval(100);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        const qint64 cpu = threadCpuNs();
        t.start();
        auto set = store->set(key, qint64(setUs.size()) * 100);
        setUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        setCpuUs.push_back(double(threadCpuNs() - cpu) / 1000.0);
        pending.push_back(setAndCount(std::move(set)));
        if (setUs.size() == size_t(kSets))
            pacer.stop();
    });
    tickClock.start();
    lastTickCpu = threadCpuNs();
    ticker.start();
    pacer.start();
    while (completed < kSets)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    const IoCounters ioAfter = readIo();
    const int smallWrites = SettingsStore::fileWriteCount() - writesBefore;
    const qint64 storedAfter = storeBytes(path);

    // For comparison: replacing one 10 MB list, from the set to durable.
    const QStringList bigList = records(kRecords, kRecordLength, 2);
    QElapsedTimer bigClock;
    bigClock.start();
    QElapsedTimer bigSetClock;
    bigSetClock.start();
    auto big = store->set(zelvo::settings::kUploadTasks, bigList);
    const double bigSetUs = double(bigSetClock.nsecsElapsed()) / 1000.0;
    await(std::move(big));
    const double bigMs = double(bigClock.nsecsElapsed()) / 1e6;

    std::printf("store size (database + log):               %.1f MB\n", double(storedBytes) / 1e6);
    std::printf("open of the store (load + check, async):   %.1f ms\n", openMs);
    std::printf("small sets, one per 100 ms:                %d sets, %d write transactions\n", kSets,
                smallWrites);
    std::printf("  bytes written in those 10 s, write_bytes: %.1f KB (block layer, /proc/self/io)\n",
                double(ioAfter.writeBytes - ioBefore.writeBytes) / 1e3);
    std::printf("  bytes written in those 10 s, wchar:       %.1f KB (write calls, /proc/self/io)\n",
                double(ioAfter.wchar - ioBefore.wchar) / 1e3);
    std::printf("  growth of database + log files:           %.1f KB\n",
                double(storedAfter - storedBytes) / 1e3);
    std::printf("  UI-thread cost per set call, wall:        p50 %.1f us, p99 %.1f us, max %.1f us\n",
                percentile(setUs, 0.5), percentile(setUs, 0.99), percentile(setUs, 1.0));
    std::printf("  UI-thread cost per set call, thread CPU:  p50 %.1f us, p99 %.1f us, max %.1f us\n",
                percentile(setCpuUs, 0.5), percentile(setCpuUs, 0.99), percentile(setCpuUs, 1.0));
    std::printf("  longest UI stall between 1-ms ticks:      %.2f ms UI-thread CPU, %.2f ms wall\n",
                double(longestBusyNs) / 1e6, double(longestGapNs) / 1e6);
    std::printf("one 10 MB list set: UI-thread call %.1f us, durable after %.1f ms\n", bigSetUs, bigMs);
    SettingsStore::resetForTesting();
    return 0;
}
