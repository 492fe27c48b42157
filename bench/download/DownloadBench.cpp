// Whole-job figures of the download manager against the dev server on loopback:
//   1. the same file (1 GiB unless ZELVO_BENCH_MIB says otherwise) downloaded by the manager and by
//      the aria2c program with the manager's options, interleaved, several runs, each output's MD5
//      checked against the service's file; prints each time and the throughput ratio manager /
//      aria2c of the medians;
//   2. the UI thread's longest stall (a 1 ms precise timer's late firing) while the manager runs 5
//      downloads at once with the running list shown;
//   3. the same while 5 downloads and 3 uploads run, both running lists shown, beside the same
//      transfers made by aria2c and three curls while the UI thread is idle.
// Run it from the optimised build (cmake --preset bench): bin/bench_download [runs]
#include "BenchLoop.h"
#include "SignIn.h"
#include "StallProbe.h"
#include "Crypto.h"
#include "DevServer.h"
#include "FileStore.h"

#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/upload/UploadManager.h"
#include "transfer/upload/ui/UploadListPage.h"

#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "embedding/PluginHost.h"
#include "files/FileService.h"
#include "net/ApiClient.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

using namespace zelvo;

namespace {

class NoFeedback : public DownloadFeedback {
public:
    void showLoading(const QString&) override {}
    void dismissLoading() override {}
    void showNotice(const QString& text) override { std::printf("notice: %s\n", qPrintable(text)); }
    void showLongNotice(const QString& text, int) override { showNotice(text); }
};

using bench::await;
using bench::waitUntil;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The file's content is written to disk in pieces; the server stores it under its own key. The
// content's MD5 goes to md5 when asked for.
dev::FileNode createLargeFile(dev::DevServer& server, std::int64_t user, const std::string& name, std::int64_t mib,
                              QByteArray* md5 = nullptr) {
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 2654435761u) >> 13);
    std::string content;
    content.reserve(std::size_t(mib) << 20);
    for (std::int64_t i = 0; i < mib; ++i) {
        chunk[0] = char(i);
        content += chunk;
    }
    if (md5)
        *md5 = QCryptographicHash::hash(QByteArrayView(content.data(), qsizetype(content.size())),
                                        QCryptographicHash::Md5);
    return server.files().createFile(user, std::nullopt, name, content);
}

// One upload's whole road, as the client takes it for a file the user added.
QCoro::Task<void> uploadOne(UploadManager& uploads, QString path, QString uid) {
    const QFileInfo info(path);
    const QString id = co_await uploads.createTask(path, QString(), -1);
    co_await uploads.prepareAndUpload(path, id, info.fileName(), info.size(), uid, QStringLiteral("-1"),
                                      info.fileName(), nullptr, nullptr);
}

QByteArray fileMd5(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool skipCompare = qEnvironmentVariableIntValue("ZELVO_BENCH_STALL_ONLY") > 0;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::int64_t mib = qEnvironmentVariableIntValue("ZELVO_BENCH_MIB") > 0
                                 ? qEnvironmentVariableIntValue("ZELVO_BENCH_MIB")
                                 : 1024;
    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath("settings.sqlite"));

    dev::DevServerOptions serverOptions;
    serverOptions.printSmsCodes = false;
    serverOptions.dataDir = temp.filePath("server").toStdString();
    serverOptions.workerNiceness = bench::serverNiceness();
    serverOptions.benchSink = true; // the curl reference of the uploads sends to "PUT /bench/sink"
    dev::DevServer server(serverOptions);
    server.start();
    const std::string phone = "13900000099";
    const std::string password = "bench-pw-99";
    server.createUser(phone, password);
    const std::int64_t user = *server.userId(phone);
    QByteArray bigMd5;
    const dev::FileNode big = createLargeFile(server, user, "big.bin", mib, &bigMd5);

    auto session = std::make_shared<SessionStore>();
    const auto client = bench::signIn(server, phone, password, temp.filePath("cookies/"), session);
    if (!client) {
        std::printf("sign-in failed\n");
        return 1;
    }
    auto files = std::make_shared<FileService>(client);

    QWidget window;
    embedding::PluginHost host(&window);
    for (const auto& plugin : embedding::PluginHost::bundledPlugins())
        if (plugin.name == "aria2link")
            host.loadPlugin(plugin, QCoreApplication::applicationDirPath());
    Aria2Client aria2(host.messenger());
    NoFeedback feedback;
    DownloadManager::Options managerOptions;
    const QString dir = temp.filePath("downloads");
    managerOptions.defaultDirectory = dir;
    DownloadManager manager(aria2, client, files, &feedback, managerOptions);
    await(manager.start());
    if (!manager.engineReady()) {
        std::printf("engine did not start\n");
        return 1;
    }

    FileEntry entry;
    entry.id = QString::number(big.id);
    entry.name = "big.bin";
    entry.type = EntryType::File;
    entry.size = big.size;

    // The address aria2c fetches: the one the service hands the client.
    nlohmann::ordered_json body;
    body["id"] = entry.id.toStdString();
    const ApiResult address = await(client->call("/files/downFilePc", body, FailureFamily::Plain));
    const QString url = QString::fromStdString((*address.data)["url"].get<std::string>());

    QStringList aria2cArgs{"-d", dir, "-o", "cli.bin", "--max-connection-per-server=16", "--split=16",
                           "--min-split-size=1M", "--max-concurrent-downloads=5", "--allow-overwrite=true",
                           "--continue=true", "--enable-dht=true", "--enable-peer-exchange=true",
                           "--auto-save-interval=1", "--quiet=true", url};

    std::vector<double> ours, theirs;
    for (int run = 0; run < (skipCompare ? 0 : runs); ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool manager_first = run % 2 == 0;
            const bool useManager = (side == 0) == manager_first;
            QFile::remove(dir + "/big.bin");
            QFile::remove(dir + "/cli.bin");
            QElapsedTimer timer;
            timer.start();
            if (useManager) {
                const int before = int(manager.completedTasks().size());
                await(manager.downloadEntry(entry));
                waitUntil([&] { return manager.completedTasks().size() > before && manager.activeTasks().isEmpty(); });
                ours.push_back(timer.nsecsElapsed() / 1e9);
            } else {
                QProcess process;
                process.start("aria2c", aria2cArgs);
                process.waitForStarted();
                waitUntil([&] { return process.state() == QProcess::NotRunning; });
                if (process.exitCode() != 0)
                    std::printf("aria2c exited with %d\n", process.exitCode());
                theirs.push_back(timer.nsecsElapsed() / 1e9);
            }
            // A fast wrong file is no result: both outputs must be the service's bytes.
            const QString output = dir + (useManager ? "/big.bin" : "/cli.bin");
            if (fileMd5(output) != bigMd5) {
                std::printf("run %d %s: %s is not the service's file (MD5 differs); no figures\n", run + 1,
                            useManager ? "manager" : "aria2c", qPrintable(output));
                return 1;
            }
            std::printf("run %d %-8s %.2f s  %.1f MiB/s  (MD5 checked)\n", run + 1, useManager ? "manager" : "aria2c",
                        (useManager ? ours : theirs).back(), double(mib) / (useManager ? ours : theirs).back());
            std::fflush(stdout);
        }
    }
    if (!ours.empty())
        std::printf("median: manager %.2f s, aria2c %.2f s; throughput ratio manager/aria2c = %.3f (target >= 0.95)\n",
                median(ours), median(theirs), median(theirs) / median(ours));
    QFile::remove(dir + "/big.bin");
    QFile::remove(dir + "/cli.bin");

    // Five at once, the running list on screen, a 1 ms timer on the UI thread.
    const std::int64_t eachMib = std::max<std::int64_t>(64, mib / 4);
    std::vector<FileEntry> five;
    for (int i = 0; i < 5; ++i) {
        const dev::FileNode node = createLargeFile(server, user, "five" + std::to_string(i) + ".bin", eachMib);
        FileEntry e;
        e.id = QString::number(node.id);
        e.name = QString::fromStdString(node.name);
        e.type = EntryType::File;
        e.size = node.size;
        five.push_back(e);
    }
    const QString allocation = qEnvironmentVariable("ZELVO_BENCH_ALLOCATION");
    if (!allocation.isEmpty())
        std::printf("file-allocation=%s: %d\n", qPrintable(allocation),
                    await(aria2.changeGlobalOption({{"file-allocation", allocation}})));
    DownloadListPage page(&manager, DownloadListPage::Kind::Running);
    page.resize(1000, 600);
    page.show();
    // The client's window has drawn icons long before a download starts: load the image format
    // plug-ins now, as it has, rather than inside the first row's paint.
    QImageReader::supportedImageFormats();
    bench::StallProbe probe;
    // The same timer with nothing to do: on a shared machine the scheduler alone causes stalls.
    probe.begin();
    QElapsedTimer idle;
    idle.start();
    waitUntil([&] { return idle.elapsed() >= 3000; });
    const bench::StallProbe::Stall idleStall = probe.end();
    const int before = int(manager.completedTasks().size());
    QElapsedTimer fiveTimer;
    fiveTimer.start();
    for (const auto& e : five)
        manager.downloadEntry(e);
    probe.begin();
    // Adding (the engine takes each new task on its own thread while the UI waits for its answer),
    // then running.
    waitUntil([&] { return manager.activeTasks().size() >= 5; });
    const bench::StallProbe::Stall adding = probe.end();
    probe.begin();
    waitUntil([&] { return manager.completedTasks().size() >= before + 5 && manager.activeTasks().isEmpty(); });
    const bench::StallProbe::Stall running = probe.end();
    std::printf("5 downloads of %lld MiB at once: %.2f s\n", (long long)eachMib, fiveTimer.nsecsElapsed() / 1e9);
    probe.print("UI thread's longest stall while the 5 run (target < 16 ms)", running);
    probe.print("UI thread's longest stall while they are added", adding);
    probe.print("the same timer on an idle UI thread, for comparison", idleStall);

    // Five downloads and three uploads at once, both running lists on screen.
    UploadManager::Options uploadOptions;
    uploadOptions.api = client;
    UploadManager uploads(uploadOptions);
    const QString uid = QString::fromStdString(*server.clientUserId(phone));
    uploads.setAccount(uid);
    await(uploads.start());
    QStringList sent;
    for (int i = 0; i < 3; ++i) {
        const QString path = temp.filePath(QStringLiteral("up-%1.bin").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (std::int64_t m = 0; m < eachMib; ++m) {
            for (int j = 0; j < block.size(); j += 64)
                block[j] = char(m * 13 + j + i);
            file.write(block);
        }
        sent << path;
    }
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat %1 > /dev/null").arg(sent.join(' '))});
    for (const auto& e : five)
        QFile::remove(dir + "/" + e.name);
    UploadListPage uploadPage(&uploads, UploadListModel::Kind::Active);
    uploadPage.resize(1000, 600);
    page.show();
    uploadPage.show();
    const int downloadsBefore = int(manager.completedTasks().size());
    QElapsedTimer mixedTimer;
    mixedTimer.start();
    probe.begin();
    for (const auto& e : five)
        manager.downloadEntry(e);
    for (const QString& path : std::as_const(sent)) {
        QCoro::Task<void> road = uploadOne(uploads, path, uid);
        Q_UNUSED(road); // runs by itself; the three run side by side
    }
    waitUntil([&] {
        return manager.completedTasks().size() >= downloadsBefore + 5 && manager.activeTasks().isEmpty() &&
               uploads.finishedUploads().size() == 3 && uploads.activeUploads().isEmpty();
    });
    const bench::StallProbe::Stall mixed = probe.end();
    for (const UploadRecord& r : uploads.finishedUploads())
        if (r.status != UploadStatus::Complete)
            std::printf("upload %s did not complete\n", qPrintable(r.fileName));
    std::printf("5 downloads and 3 uploads of %lld MiB at once, both lists shown: %.2f s\n", (long long)eachMib,
                mixedTimer.nsecsElapsed() / 1e9);
    probe.print("UI thread's longest stall and p99 while the 8 run (target < 16 ms)", mixed);
    uploads.shutdown();
    uploadPage.hide();

    // The same 5 downloaded by aria2c, another process, while this UI thread has nothing to do: the
    // stalls the machine itself causes under that load. Nothing of the client may run meanwhile: the
    // manager stops polling and the list goes off screen.
    manager.shutdown();
    page.hide();
    QStringList controlArgs{"-d", temp.filePath("control"), "--max-connection-per-server=16", "--split=16",
                            "--min-split-size=1M", "--max-concurrent-downloads=5", "--allow-overwrite=true",
                            "--quiet=true", "-Z"};
    for (const auto& e : five) {
        nlohmann::ordered_json one;
        one["id"] = e.id.toStdString();
        const ApiResult answer = await(client->call("/files/downFilePc", one, FailureFamily::Plain));
        if (!answer.ok())
            return 1;
        controlArgs << QString::fromStdString((*answer.data)["url"].get<std::string>());
    }
    QProcess control;
    control.start("aria2c", controlArgs);
    control.waitForStarted();
    probe.begin();
    waitUntil([&] { return control.state() == QProcess::NotRunning; });
    const bench::StallProbe::Stall underAria2c = probe.end();
    probe.print("the same timer on an idle UI thread while aria2c downloads the same 5, for comparison",
                             underAria2c);

    // And with three curls sending the uploads' bytes beside aria2c.
    QDir(temp.filePath("control")).removeRecursively();
    QProcess control8;
    control8.start("aria2c", controlArgs);
    std::vector<std::unique_ptr<QProcess>> curls;
    for (const QString& path : std::as_const(sent)) {
        curls.push_back(std::make_unique<QProcess>());
        curls.back()->start("curl", {"-s", "-o", "/dev/null", "-T", path, QString::fromStdString(server.origin()) + "/bench/sink"});
    }
    probe.begin();
    waitUntil([&] {
        return control8.state() == QProcess::NotRunning &&
               std::all_of(curls.begin(), curls.end(), [](const auto& c) { return c->state() == QProcess::NotRunning; });
    });
    const bench::StallProbe::Stall underEight = probe.end();
    probe.print("the same timer on an idle UI thread while aria2c and 3 curls make the same 8 transfers, for comparison",
                underEight);
    server.stop();
    return 0;
}
