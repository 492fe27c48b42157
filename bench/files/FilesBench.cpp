// Loads a folder of 10,000 entries (or the count given as the argument) into the file browser page by page, the way a user scrolling
// to the end does: the real FilesPage, QueryCache and FileService against the dev server over
// loopback. The server runs as a process of its own (zelvo-devserver next to this program, on a
// tree seeded by a child run of this program), so that the resident memory measured here is the
// client's alone. Prints, per page appended, the time the UI thread spends from the
// cache's "page appended" to the repainted view (the network wait is not in it), the resident
// memory per 1,000 rows, and the time to repaint the visible rows. Run it from an optimised build;
// it draws on the offscreen platform (no display needed) unless QT_QPA_PLATFORM names another.
#include "BenchLoop.h"
#include "Crypto.h"
#include "DevServer.h"
#include "FileStore.h"

#include "account/SessionStore.h"
#include "base/QueryCache.h"
#include "base/SettingsStore.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FilesPage.h"
#include "widgets/ThumbnailLoader.h"
#include "net/ApiClient.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

using namespace zelvo;

namespace {

constexpr int kDefaultEntries = 10000;

template <typename T> T run(QCoro::Task<T>&& task) {
    return bench::await(std::move(task));
}

// Resident memory in KiB (/proc/self/statm, pages).
long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Stats {
    double mean, median, p95, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    return {mean, v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))], v.back()};
}

} // namespace

constexpr const char* kPhone = "13900009999";
constexpr const char* kPassword = "bench-pw";

// The child run: seeds the tree into the data folder and prints the folder's id. Files go in
// batches of one transaction each, so that seeding grows with the count, not its square.
int seed(const std::string& dataDir, int entries) {
    dev::DevServerOptions options;
    options.dataDir = dataDir;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();
    server.createUser(kPhone, kPassword);
    const std::int64_t user = *server.userId(kPhone);
    const auto folder = server.files().createFolder(user, std::nullopt, "一万个文件").id;
    std::vector<std::string> names;
    for (int i = 0; i < entries; ++i) {
        names.push_back("文件_" + std::to_string(1000000 + i).substr(1) + (i % 3 ? ".txt" : ".png"));
        if (names.size() == 1000 || i + 1 == entries) {
            server.files().createFiles(user, folder, names, "x");
            names.clear();
        }
    }
    server.stop();
    std::printf("%lld\n", (long long)folder);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--seed")
        return seed(argv[2], std::atoi(argv[3]));
    const int kEntries = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultEntries;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath(QStringLiteral("settings.json")));
    const QString dataDir = temp.filePath(QStringLiteral("server"));

    QElapsedTimer seeding;
    seeding.start();
    QProcess seeder;
    seeder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--seed"), dataDir, QString::number(kEntries)});
    if (!seeder.waitForFinished(1200000) || seeder.exitCode() != 0) {
        std::fprintf(stderr, "seeding failed\n");
        return 1;
    }
    const qint64 folder = seeder.readAllStandardOutput().trimmed().toLongLong();
    std::printf("seeded %d entries in %.1f s\n", kEntries, double(seeding.elapsed()) / 1000.0);

    int port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess server;
    server.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo-devserver"));
    server.setArguments({QStringLiteral("--port"), QString::number(port), QStringLiteral("--data"), dataDir});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "zelvo-devserver did not start\n");
        return 1;
    }
    const auto serverUp = [port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(200);
    };
    QDeadlineTimer up(20000);
    while (!serverUp() && !up.hasExpired())
        QThread::msleep(100);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);

    auto session = std::make_shared<SessionStore>();
    ApiClient::Options clientOptions = ApiClient::Options::serviceDefaults();
    clientOptions.baseUrl = origin + QStringLiteral("/api");
    clientOptions.cookieDirectory = temp.filePath(QStringLiteral("cookies/"));
    clientOptions.tokenStore = session;
    auto client = std::make_shared<ApiClient>(clientOptions);
    nlohmann::ordered_json body;
    body["phone"] = kPhone;
    body["password"] = dev::crypto::encryptLoginPassword(kPassword, dev::crypto::randomBytes(16));
    body["captcha"] = "";
    const ApiResult login = run(client->call("/base/loginPc", body, FailureFamily::Account));
    if (!login.ok()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    run([&]() -> QCoro::Task<bool> {
        co_await session->save(QString::fromStdString(login.data->value("token", "")),
                               QString::fromStdString(login.data->value("refresh_token", "")));
        co_return true;
    }());

    QueryCache cache;
    FilesPage::Services services;
    services.files = std::make_shared<FileService>(client);
    services.directLinks = std::make_shared<DirectLinkService>(client);
    services.cache = &cache;
    ThumbnailLoader thumbnails(nullptr, temp.filePath(QStringLiteral("thumbs")));
    services.thumbnails = &thumbnails;

    // Connected before the page exists, so that it runs before the page's own handler.
    QElapsedTimer pageTimer;
    bool timing = false;
    QObject::connect(&cache, &QueryCache::pageAppended, &cache, [&](const QStringList& key, int) {
        if (key.value(1) == QString::number(folder)) {
            pageTimer.start();
            timing = true;
        }
    });

    FilesPage page(services);
    page.resize(1280, 800);
    page.show();
    QApplication::processEvents();
    FileListView* view = page.view();
    std::vector<double> pageMs;
    QObject::connect(&page, &FilesPage::listingChanged, &page, [&] {
        if (!timing)
            return;
        timing = false;
        // The new rows laid out and the visible rows painted, synchronously.
        view->layoutNow();
        view->viewport()->repaint();
        pageMs.push_back(double(pageTimer.nsecsElapsed()) / 1e6);
        // The user keeps scrolling to the end: the next page is asked for.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    });

    const long before = residentKiB();
    FileEntry entry;
    entry.id = QString::number(folder);
    entry.name = QStringLiteral("一万个文件");
    entry.type = EntryType::Folder;
    QElapsedTimer total;
    total.start();
    page.openFolder(entry);
    QDeadlineTimer deadline(1800000);
    bench::waitUntil([&] { return page.shownEntries().size() >= kEntries || deadline.hasExpired(); });
    const double totalS = double(total.elapsed()) / 1000.0;
    // Let the last (empty) page request end.
    QDeadlineTimer settle(500);
    while (!settle.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const long after = residentKiB();
    if (page.shownEntries().size() != kEntries) {
        std::fprintf(stderr, "only %lld rows arrived\n", (long long)page.shownEntries().size());
        return 1;
    }

    const Stats s = stats(pageMs);
    std::printf("rows loaded: %lld in %zu pages, %.1f s wall time (network and server included)\n",
                (long long)page.shownEntries().size(), pageMs.size(), totalS);
    std::printf(
        "page appended + repainted (UI thread): mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms\n",
        s.mean, s.median, s.p95, s.max);
    if (pageMs.size() >= 1000) {
        // Flat means each page costs the same whatever is loaded already.
        const auto meanOf = [](auto from, auto to) { return std::accumulate(from, to, 0.0) / double(to - from); };
        std::printf("page appended + repainted, mean of the first 500 pages %.3f ms, of the last 500 %.3f ms\n",
                    meanOf(pageMs.begin(), pageMs.begin() + 500), meanOf(pageMs.end() - 500, pageMs.end()));
        const double firstMedian = stats({pageMs.begin(), pageMs.begin() + 500}).median;
        const double lastMedian = stats({pageMs.end() - 500, pageMs.end()}).median;
        std::printf("median of the first 500 pages %.3f ms, of the last 500 %.3f ms: ratio %.2f (target <= 1.2)\n",
                    firstMedian, lastMedian, lastMedian / firstMedian);
    }
    {
        std::string slow;
        int count = 0;
        for (std::size_t i = 0; i < pageMs.size(); ++i)
            if (pageMs[i] > 16.0 && ++count <= 10)
                slow += " page " + std::to_string(i + 1) + " (" + std::to_string(int(pageMs[i])) + " ms)";
        std::printf("pages over 16 ms: %d%s\n", count, slow.c_str());
    }
    std::printf("resident memory: %.1f MiB before, %.1f MiB after, %.3f MiB per 1,000 rows\n",
                before / 1024.0, after / 1024.0, double(after - before) / 1024.0 / (kEntries / 1000.0));

    // Repainting the visible rows at a few places in the list.
    std::vector<double> repaintMs;
    QScrollBar* bar = view->verticalScrollBar();
    for (int i = 0; i < 200; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * (i % 10) / 9));
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        view->viewport()->repaint();
        repaintMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const Stats r = stats(repaintMs);
    std::printf("repaint of the visible rows (%d rows on screen): mean %.3f ms, median %.3f ms, p95 %.3f ms, "
                "max %.3f ms\n",
                view->viewport()->height() / 48 + 1, r.mean, r.median, r.p95, r.max);
    const bool pass = s.p95 < 4.0 && double(after - before) / 1024.0 / (kEntries / 1000.0) < 0.6;
    std::printf("target (append + repaint < 4 ms at p95, < 0.6 MiB per 1,000 rows): %s\n",
                pass ? "met" : "NOT met");
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
