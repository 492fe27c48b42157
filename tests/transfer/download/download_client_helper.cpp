// One run of the download side of the client, as a process of its own, for the test that kills
// it: the real plug-in and engine, a manager on the dev server given in the environment.
//
//   download_client_helper add <settings> <dir> <fileId> <name> <size> <limit>   adds one file
//   download_client_helper expire <settings> <dir> <fileId> <name> <size> <limit> adds one file, pauses
//       it past half, then continues it (its address is short-lived: it goes back to the engine)
//   download_client_helper resume <settings> <dir>                             lets what came back go on
//   download_client_helper continue <settings> <dir>                           the same, and continues
//       a task that came back paused
//
// Environment: ZELVO_HELPER_API (the service's base address), ZELVO_HELPER_TOKEN (an access
// token), ZELVO_HELPER_UID (the signed-in account). Prints "progress <bytes>" while the task runs and "done" once it is finished.
#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"

#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "embedding/PluginHost.h"
#include "files/FileService.h"
#include "net/ApiClient.h"

#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>
#include <QWidget>

#include <cstdio>

using namespace zelvo;

namespace {

class SilentFeedback : public DownloadFeedback {
public:
    void showLoading(const QString&) override {}
    void dismissLoading() override {}
    void showNotice(const QString& text) override { std::fprintf(stdout, "notice %s\n", qPrintable(text)); }
    void showLongNotice(const QString& text, int) override { showNotice(text); }
};

QCoro::Task<void> pauseFor(int ms) {
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(ms);
    co_await wait;
}

QCoro::Task<void> run(DownloadManager& manager, SessionStore& session, QStringList args) {
    co_await session.save(qEnvironmentVariable("ZELVO_HELPER_TOKEN"), QString());
    co_await manager.start();
    manager.setAccount(qEnvironmentVariable("ZELVO_HELPER_UID"));
    if (!manager.engineReady()) {
        std::fprintf(stdout, "engine failed\n");
        QCoreApplication::exit(2);
        co_return;
    }
    if (args[1] == "add" || args[1] == "expire") {
        co_await manager.setSpeedLimit(args[7].toLongLong());
        FileEntry entry;
        entry.id = args[4];
        entry.name = args[5];
        entry.type = EntryType::File;
        entry.size = args[6].toLongLong();
        co_await manager.downloadEntry(entry);
        if (args[1] == "add")
            co_return;
        while (manager.activeTasks().isEmpty() ||
               manager.activeTasks().front().downloadedBytes < entry.size / 2)
            co_await pauseFor(50);
        const QString gid = manager.activeTasks().front().taskId;
        co_await manager.pauseTask(gid);
        while (manager.activeTasks().front().status != DownloadStatus::paused)
            co_await pauseFor(50);
        // The engine saves its control file every second.
        co_await pauseFor(1500);
        std::fprintf(stdout, "resuming %lld\n", manager.activeTasks().front().downloadedBytes);
        std::fflush(stdout);
        co_await manager.resumeTask(gid);
    } else {
        co_await manager.setSpeedLimit(0);
        while (manager.activeTasks().isEmpty()) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(50);
            co_await wait;
        }
        // Nothing is clicked: a task that was running continues by itself.
        const DownloadRecord back = manager.activeTasks().front();
        std::fprintf(stdout, "restored %lld %s\n", back.downloadedBytes,
                     back.status == DownloadStatus::paused ? "paused" : "continuing");
        if (args[1] == "continue" && back.status == DownloadStatus::paused)
            co_await manager.resumeTask(back.taskId);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || ((args[1] == "add" || args[1] == "expire") && args.size() < 8))
        return 64;
    SettingsStore::setBackingFile(args[2]);
    QWidget window;
    embedding::PluginHost host(&window);
    QString error;
    for (const auto& plugin : embedding::PluginHost::bundledPlugins())
        if (plugin.name == "aria2link" && !host.loadPlugin(plugin, QCoreApplication::applicationDirPath(), &error))
            return 65;
    auto session = std::make_shared<SessionStore>();
    ApiClient::Options options = ApiClient::Options::serviceDefaults();
    options.baseUrl = qEnvironmentVariable("ZELVO_HELPER_API");
    options.tokenStore = session;
    options.cookieDirectory = args[3] + "/.cookies/";
    auto client = std::make_shared<ApiClient>(options);
    auto files = std::make_shared<FileService>(client);
    Aria2Client aria2(host.messenger());
    SilentFeedback feedback;
    DownloadManager::Options managerOptions;
    managerOptions.defaultDirectory = args[3];
    DownloadManager manager(aria2, client, files, &feedback, managerOptions);

    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        if (!manager.activeTasks().isEmpty())
            std::fprintf(stdout, "progress %lld\n", manager.activeTasks().front().downloadedBytes);
        else if (!manager.completedTasks().isEmpty()) {
            std::fprintf(stdout, "done\n");
            SettingsStore::flushPending();
            QCoreApplication::exit(0);
        }
        std::fflush(stdout);
    });
    report.start(100);
    auto task = run(manager, *session, args);
    return app.exec();
}
