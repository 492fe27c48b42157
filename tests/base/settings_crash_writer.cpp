// Keeps changing a few related values through the real SettingsStore until it is killed. Every
// round sets "counter", "mirror" and "payload" from one number n, so a file that holds values of
// different rounds is a broken store. After a set completes it prints n: that round is on disk.
#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using zelvo::SettingsStore;

namespace {

QStringList payloadFor(qint64 n) {
    QStringList list;
    for (int i = 0; i < 400; ++i)
        list.append(
            QStringLiteral("{\"round\":%1,\"item\":%2,\"pad\":\"%3\"}").arg(n).arg(i).arg(QString(40, 'x')));
    return list;
}

QCoro::Task<> run() {
    SettingsStore* store = co_await SettingsStore::open();
    qint64 n = store->getInt("counter").value_or(0);
    std::vector<QCoro::Task<>> pending;
    for (;;) {
        ++n;
        pending.push_back(store->setTextList("payload", payloadFor(n)));
        pending.push_back(store->setText("mirror", QString::number(n)));
        pending.push_back(store->setInt("counter", n));
        // Await only every third round, so that rounds also pile up behind a running write.
        if (n % 3 == 0) {
            for (auto& task : pending)
                co_await task;
            pending.clear();
            std::printf("%lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        } else {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
    }
}

// Sets a few values and quits at once, without waiting for the writes: the store must still
// get them to disk as the application shuts down.
QCoro::Task<> setAndQuit() {
    SettingsStore* store = co_await SettingsStore::open();
    auto first = store->setInt("counter", 1);
    co_await first;
    auto second = store->setText("mirror", "quit");
    auto third = store->setInt("counter", 2);
    QCoreApplication::quit();
}

// The same, but the process then ends at once (as the "退出" path does) after flushing the
// store: there is no further turn of the event loop and no application shut-down.
QCoro::Task<> setFlushAndExit() {
    SettingsStore* store = co_await SettingsStore::open();
    auto first = store->setInt("counter", 1);
    co_await first;
    auto second = store->setText("mirror", "quit");
    auto third = store->setInt("counter", 2);
    SettingsStore::flushPending();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: settings_crash_writer <settings database> [--set-and-quit | --set-flush-and-exit]\n");
        return 2;
    }
    SettingsStore::setBackingFile(QString::fromLocal8Bit(argv[1]));
    if (argc == 3 && qstrcmp(argv[2], "--set-and-quit") == 0) {
        auto task = setAndQuit();
        return app.exec();
    }
    if (argc == 3 && qstrcmp(argv[2], "--set-flush-and-exit") == 0) {
        auto task = setFlushAndExit();
        return app.exec();
    }
    auto task = run();
    return app.exec();
}
