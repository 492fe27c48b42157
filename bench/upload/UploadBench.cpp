// Whole-job benchmarks of the upload engine against an in-process dev server:
//   send  — uploading a file (default 1 GiB) through the UploadManager, interleaved with the same
//           parts sent by three `curl -T` at once to the same storage host over the same protocol
//           (a session of their own; each curl sends every third part in order on one connection,
//           as the client keeps three chunks in flight; the host writes and hashes them as it does
//           the client's; then the commit, which the host answers once every part is hashed), and
//           the whole job (hashing, preparation, chunks, commit) against
//           `md5sum` followed by those three curls: the protocol needs the file's digests before
//           the first chunk, so that sum is the floor. Also the UI thread's longest stall while the
//           upload runs (a 1-ms timer's largest gap);
//   save  — the UI thread's cost of one save with 300 records of 1,000 chunks each.
// Usage: bench_upload [send|save|all] [size in MiB, default 1024] [runs, default 3]
#include "Crypto.h"
#include "BenchLoop.h"
#include "StallProbe.h"
#include "DevServer.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "net/ApiClient.h"
#include "net/TokenStore.h"
#include "transfer/upload/ChunkPlan.h"
#include "transfer/upload/StorageClient.h"
#include "transfer/upload/UploadManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace zelvo;

class FixedToken : public TokenStore {
public:
    QString token;
    // A named copy: g++ 12 moves a member named in co_return, which left the token empty after
    // the first request.
    QCoro::Task<std::optional<QString>> accessToken() override {
        std::optional<QString> copy = token;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> refreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> renew(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> reject() override { co_return; }
};

using bench::await;

int benchSend(qint64 mib, int runs) {
    QTemporaryDir dir;
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
    // The store is closed before its folder goes; left open, it wrote the folder back and the
    // next benchmark in this process would have used it.
    const auto closeStore = qScopeGuard([] { SettingsStore::resetForTesting(); });
    const QString path = dir.filePath(QStringLiteral("payload.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); j += 64)
                block[j] = char(i * 7 + j);
            file.write(block);
        }
    }
    dev::DevServerOptions options;
    options.printSmsCodes = false;
    // ZELVO_BENCH_SERVER_DIR (e.g. under /dev/shm) keeps the host's files off a disk whose
    // throughput varies from run to run, for comparing the two senders alone.
    QTemporaryDir serverDir(qEnvironmentVariable("ZELVO_BENCH_SERVER_DIR", dir.path()) + QStringLiteral("/server-XXXXXX"));
    options.dataDir = serverDir.path().toStdString();
    options.workerNiceness = bench::serverNiceness();
    dev::DevServer server(options);
    server.start();
    server.createUser("13900000088", "bench-pw-88");

    auto tokens = std::make_shared<FixedToken>();
    ApiClient::Options api = ApiClient::Options::serviceDefaults();
    api.baseUrl = QString::fromStdString(server.origin()) + QStringLiteral("/api");
    api.cookieDirectory = dir.filePath(QStringLiteral("cookies/"));
    api.tokenStore = tokens;
    api.logging = qEnvironmentVariableIsSet("ZELVO_BENCH_LOG");
    auto client = std::make_shared<ApiClient>(api);
    nlohmann::ordered_json login;
    login["phone"] = "13900000088";
    login["password"] = dev::crypto::encryptLoginPassword("bench-pw-88", dev::crypto::randomBytes(16));
    login["captcha"] = "";
    const ApiResult signedIn = await(client->call(QStringLiteral("/base/loginPc"), login, FailureFamily::Account));
    if (!signedIn.ok())
        return 2;
    tokens->token = QString::fromStdString(signedIn.data->value("token", ""));
    const QString uid = QString::fromStdString(*server.clientUserId("13900000088"));

    // The file's parts as the host cuts them, each in a file of its own for `curl -T`; cut once
    // (the client's first bytes change per run, the rest does not: the same amount of data).
    const ChunkPlan plan = ChunkPlan::forSize(QFileInfo(path).size());
    QStringList parts;
    {
        QFile whole(path);
        if (!whole.open(QIODevice::ReadOnly))
            return 1;
        for (qint64 begin = 0; begin < whole.size(); begin += plan.chunkSize) {
            const QString part = dir.filePath(QStringLiteral("part-%1.bin").arg(parts.size() + 1));
            QFile out(part);
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            whole.seek(begin);
            for (qint64 left = std::min(plan.chunkSize, whole.size() - begin); left > 0;) {
                const QByteArray block = whole.read(std::min<qint64>(left, 1 << 20));
                out.write(block);
                left -= block.size();
            }
            parts << part;
        }
    }
    // A session of the reference's own, opened as the client opens one (not timed): a ticket from
    // "findFile", "initMultiUpload", then the parts' signed addresses. Its MD5 is new to the
    // server, so the host waits for every part. The reference then commits as the client does:
    // the host answers a commit once it has hashed every part, and without it the curls' time
    // would leave out the hashing the host still owes them (the next run would pay for it). Its
    // MD5 is made up, so the commit ends in "文件校验失败" instead of filing the file: the
    // reference is spared the filing, a few milliseconds.
    QString referenceHost, referenceUploadId, referenceFileName;
    const auto openReference = [&](int run) -> QStringList {
        nlohmann::ordered_json find;
        find["name"] = QStringLiteral("reference-%1.bin").arg(run).toStdString();
        find["md5"] = dev::crypto::randomHex(16);
        find["path"] = "";
        find["size"] = QFileInfo(path).size();
        find["parentId"] = "-1";
        const ApiResult found = await(client->call(QStringLiteral("/files/findFile"), find, FailureFamily::Plain));
        if (!found.ok() || !found.data || !found.data->contains("file"))
            return {};
        const auto& file = (*found.data)["file"];
        const QString host = QString::fromStdString(file.value("url", ""));
        StorageClient storage(StorageClient::formDefaults());
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("name"), QString::fromStdString(find["name"].get<std::string>()));
        form.addQueryItem(QStringLiteral("size"), QString::number(QFileInfo(path).size()));
        form.addQueryItem(QStringLiteral("md5"), QString::fromStdString(find["md5"].get<std::string>()));
        form.addQueryItem(QStringLiteral("salt"), QString::fromStdString(dev::crypto::randomHex(16)));
        form.addQueryItem(QStringLiteral("sign"), QString::fromStdString(file.value("sign", "")));
        form.addQueryItem(QStringLiteral("fid"), QString::fromStdString(file.value("fid", "")));
        form.addQueryItem(QStringLiteral("uid"), uid);
        const HttpResponse init = await(storage.postForm(QUrl(host + QStringLiteral("/initMultiUpload")), form, {}));
        const auto session = nlohmann::json::parse(init.body.toStdString(), nullptr, false);
        if (!session.is_object() || !session.contains("data"))
            return {};
        referenceHost = host;
        referenceUploadId = QString::fromStdString(session["data"].value("uploadId", ""));
        referenceFileName = QString::fromStdString(session["data"].value("fileName", ""));
        QUrl urls(host + QStringLiteral("/getMultiUploadUrls2"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("uploadId"), QString::fromStdString(session["data"].value("uploadId", "")));
        query.addQueryItem(QStringLiteral("fileName"), QString::fromStdString(session["data"].value("fileName", "")));
        urls.setQuery(query);
        const HttpResponse listed = await(storage.get(urls, {}));
        const auto answer = nlohmann::json::parse(listed.body.toStdString(), nullptr, false);
        if (!answer.is_object() || !answer.contains("data") || !answer["data"].contains("uploadUrls"))
            return {};
        QStringList addresses;
        for (int n = 1; n <= parts.size(); ++n) {
            const std::string key = "partNumber_" + std::to_string(n);
            if (!answer["data"]["uploadUrls"].contains(key))
                return {};
            addresses << host + QString::fromStdString(answer["data"]["uploadUrls"][key].value("requestUrl", ""));
        }
        return addresses;
    };
    // Both sides read the file from the page cache.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat '%1' %2 > /dev/null").arg(path, parts.join(' '))});

    UploadManager::Options managerOptions;
    managerOptions.api = client;
    if (const int inFlight = qEnvironmentVariableIntValue("ZELVO_BENCH_CHUNKS_IN_FLIGHT"); inFlight > 0)
        managerOptions.chunksInFlight = inFlight; // for trying other settings; the client uses 3
    UploadManager manager(managerOptions);
    manager.setAccount(uid);
    await(manager.start());

    const QFileInfo info(path);
    const double mb = double(info.size()) / 1e6;
    std::vector<double> hashings, preparations, sends, totals, wholes, curls, curlCommits, md5sums, floors, commitFloors;
    bench::StallProbe probe;
    bench::StallProbe::Stall worst, worstUnderCurl;
    qint64 worstAfterStart = 0;
    // One side of a run each; the order alternates from run to run (client first, then curl first),
    // so that neither side always meets the disk and page cache the other left behind.
    bench::StallProbe::Stall stall, underCurl;
    const auto sendWithClient = [&](int run) -> int {
        // Each run's file is new to the server (it would otherwise finish at once by its MD5).
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite))
                return 1;
            const qint64 stamp = QDateTime::currentMSecsSinceEpoch() + run;
            file.write(reinterpret_cast<const char*>(&stamp), sizeof stamp);
        }
        // Each side starts with no other writes pending: what the previous side wrote is still
        // being written back, and the disk would otherwise slow whoever comes next.
        QProcess::execute(QStringLiteral("sync"));
        QElapsedTimer clock;
        clock.start();
        qint64 hashed = -1, runStart = -1, lastChunk = -1;
        QString id;
        const auto watch = QObject::connect(&manager, &UploadManager::changed, [&] {
            const auto r = manager.record(id);
            if (!r)
                return;
            if (hashed < 0 && r->fileMd5)
                hashed = clock.elapsed();
            if (runStart < 0 && r->status == UploadStatus::Running)
                runStart = clock.elapsed();
            if (lastChunk < 0 && r->totalChunks > 0 && r->completedChunks.size() == r->totalChunks)
                lastChunk = clock.elapsed();
        });
        // The UI thread's stalls from the moment the user's upload is taken until it has finished.
        const qint64 probeOffset = probe.elapsedMs() - clock.elapsed();
        probe.begin();
        id = await(manager.createTask(path, QString(), -1));
        // A name of its own too: the drive refuses a second file of the same name in a folder.
        const QString name = QStringLiteral("payload-%1.bin").arg(run);
        await(manager.prepareAndUpload(path, id, name, info.size(), uid, QStringLiteral("-1"), name, nullptr, nullptr));
        const qint64 done = clock.elapsed();
        stall = probe.end();
        QObject::disconnect(watch);
        const auto r = manager.record(id);
        if (!r || r->status != UploadStatus::Complete) {
            std::printf("upload did not complete: %s\n", r && r->errorMessage ? qPrintable(*r->errorMessage) : "gone");
            return 3;
        }
        if (runStart < 0 || lastChunk < 0) {
            std::printf("run %d sent no chunks (MD5 %s already known?)\n", run, qPrintable(r->fileMd5.value_or(QString())));
            return 3;
        }
        hashings.push_back(double(hashed));
        preparations.push_back(double(runStart - hashed));
        sends.push_back(double(lastChunk - runStart));
        totals.push_back(double(done - runStart));
        wholes.push_back(double(done));
        if (stall.net() > worst.net()) {
            worst = stall;
            worstAfterStart = stall.atMs - probeOffset - runStart;
        }
        return 0;
    };
    const auto sendWithCurl = [&](int run) -> int {
        const QStringList addresses = openReference(run);
        if (addresses.size() != parts.size()) {
            std::printf("the reference's session did not open\n");
            return 4;
        }
        QProcess::execute(QStringLiteral("sync"));
        // The digest the protocol needs first, as md5sum takes it.
        QElapsedTimer md5Clock;
        md5Clock.start();
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {path});
        bench::waitUntil([&] { return md5sum.state() == QProcess::NotRunning; });
        md5sums.push_back(double(md5Clock.elapsed()));
        QElapsedTimer curlClock;
        curlClock.start();
        std::vector<std::unique_ptr<QProcess>> three;
        for (int k = 0; k < 3; ++k) {
            // Every third part, in order, on one connection: -T and the address pair up in turn.
            // No "Expect: 100-continue": curl would wait for the host's go-ahead before each part,
            // a round trip the client does not make.
            QStringList arguments{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-H"), QStringLiteral("Expect:")};
            for (int n = k; n < parts.size(); n += 3)
                arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-T") << parts[n]
                          << addresses[n];
            three.push_back(std::make_unique<QProcess>());
            three.back()->start(QStringLiteral("curl"), arguments);
        }
        // The same probe on this idle UI thread while the curls, other processes, send: the stalls
        // the machine itself causes under that load.
        probe.begin();
        bench::waitUntil([&] {
            return std::all_of(three.begin(), three.end(),
                               [](const auto& curl) { return curl->state() == QProcess::NotRunning; });
        });
        curls.push_back(double(curlClock.elapsed()));
        floors.push_back(md5sums.back() + curls.back());
        underCurl = probe.end();
        {
            StorageClient storage(StorageClient::formDefaults());
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("fileName"), referenceFileName);
            form.addQueryItem(QStringLiteral("uploadId"), referenceUploadId);
            const HttpResponse committed = await(
                storage.postForm(QUrl(referenceHost + QStringLiteral("/commitMultiUploadFile")), form, {}));
            const auto answer = nlohmann::json::parse(committed.body.toStdString(), nullptr, false);
            // Code 4 would mean parts missing; the made-up MD5 gives "文件校验失败" once all are hashed.
            if (committed.status != 200 || !answer.is_object() || answer.value("code", -1) == 4) {
                std::printf("the reference's commit failed: %s\n", committed.body.constData());
                return 4;
            }
        }
        curlCommits.push_back(double(curlClock.elapsed()));
        commitFloors.push_back(md5sums.back() + curlCommits.back());
        if (underCurl.net() > worstUnderCurl.net())
            worstUnderCurl = underCurl;
        for (const auto& curl : three)
            if (curl->exitCode() != 0) {
                std::printf("a reference curl failed (exit %d)\n", curl->exitCode());
                return 4;
            }
        return 0;
    };
    for (int run = 1; run <= runs; ++run) {
        if (run % 2 == 0)
            if (const int rc = sendWithCurl(run))
                return rc;
        if (const int rc = sendWithClient(run))
            return rc;
        if (run % 2 == 1)
            if (const int rc = sendWithCurl(run))
                return rc;
        std::printf("run %d (%s first): client chunks sent %6.0f ms, incl. commit %6.0f ms, whole job %6.0f ms; "
                    "3 x curl -T %6.0f ms, incl. commit %6.0f ms, md5sum %6.0f ms; UI stall %.1f ms (idle UI beside curl %.1f ms)\n",
                    run, run % 2 ? "client" : "curl", sends.back(), totals.back(), wholes.back(), curls.back(),
                    curlCommits.back(), md5sums.back(), stall.net(), underCurl.net());
        std::fflush(stdout);
    }

    const auto minOf = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("file: %lld MiB in %lld parts, %d runs (min / median); the curls send the parts to the same "
                "storage host\n",
                mib, qint64(parts.size()), runs);
    std::printf("client chunks sent:  %6.0f / %6.0f ms  %7.1f MB/s at the median\n", minOf(sends), medianOf(sends),
                mb / medianOf(sends) * 1000);
    std::printf("client incl. commit: %6.0f / %6.0f ms  %7.1f MB/s at the median\n", minOf(totals), medianOf(totals),
                mb / medianOf(totals) * 1000);
    std::printf("client whole job:    %6.0f / %6.0f ms  (hashing, preparation, chunks, commit)\n", minOf(wholes),
                medianOf(wholes));
    std::printf("  of it hashing:     %6.0f / %6.0f ms, preparation (hashed to the first chunk) %6.0f / %6.0f ms\n",
                minOf(hashings), medianOf(hashings), minOf(preparations), medianOf(preparations));
    std::printf("3 x curl -T, same parts: %6.0f / %6.0f ms  %7.1f MB/s at the median\n", minOf(curls),
                medianOf(curls), mb / medianOf(curls) * 1000);
    std::printf("3 x curl -T + commit:    %6.0f / %6.0f ms\n", minOf(curlCommits), medianOf(curlCommits));
    std::printf("md5sum:              %6.0f / %6.0f ms\n", minOf(md5sums), medianOf(md5sums));
    std::printf("md5sum + 3 x curl:   %6.0f / %6.0f ms  (the floor of the whole job without the commit)\n",
                minOf(floors), medianOf(floors));
    std::printf("md5sum + 3 x curl + commit: %6.0f / %6.0f ms  (the floor of the whole job)\n", minOf(commitFloors),
                medianOf(commitFloors));
    std::printf("throughput ratio client / 3 x curl (medians): %.2f (chunks sent), %.2f (incl. commit); target >= 0.95\n",
                medianOf(curls) / medianOf(sends), medianOf(curls) / medianOf(totals));
    std::printf("throughput ratio client incl. commit / 3 x curl incl. commit (medians): %.2f; target >= 0.95\n",
                medianOf(curlCommits) / medianOf(totals));
    std::printf("whole job ratio floor / client (medians): %.2f without the reference's commit, %.2f with it; "
                "target >= 0.95\n",
                medianOf(floors) / medianOf(wholes), medianOf(commitFloors) / medianOf(wholes));
    std::printf("UI thread longest stall during the uploads, %lld ms after sending began (target < 16 ms)",
                worstAfterStart);
    probe.print("", worst);
    probe.print("the same timer on an idle UI thread while curl -T sends, for comparison",
                             worstUnderCurl);
    server.stop();
    return 0;
}

int benchSave() {
    QTemporaryDir dir;
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
    // The store is closed before its folder goes; left open, it wrote the folder back and the
    // next benchmark in this process would have used it.
    const auto closeStore = qScopeGuard([] { SettingsStore::resetForTesting(); });
    QStringList texts;
    for (int i = 0; i < 300; ++i) {
        UploadRecord r;
        r.id = QStringLiteral("upload_1765000000000_%1_movie.mkv").arg(i);
        r.filePath = QStringLiteral("/home/user/Videos/movie-%1.mkv").arg(i);
        r.fileName = QStringLiteral("movie-%1.mkv").arg(i);
        r.totalBytes = 1000LL * 10485760;
        r.storageHost = QStringLiteral("http://127.0.0.1:8631/store");
        r.uploadId = QString::fromStdString(dev::crypto::randomHex(16));
        r.encryptedFileName = QString::fromStdString(dev::crypto::randomHex(16)) + QStringLiteral(".mkv");
        r.totalChunks = 1000;
        r.chunkSize = 10485760;
        r.status = UploadStatus::Running;
        r.createTime = r.updatedTime = QDateTime::currentDateTime();
        QMap<int, QString> md5s;
        for (int c = 0; c < 1000; ++c) {
            md5s.insert(c, QString::fromStdString(dev::crypto::randomHex(16)).toUpper());
            r.chunkUrls.insert(c, r.storageHost + QStringLiteral("/part/%1/%2?expires=1766000000&signature=%3")
                                                      .arg(r.uploadId)
                                                      .arg(c + 1)
                                                      .arg(QString::fromStdString(dev::crypto::randomHex(32))));
            if (c < 500)
                r.completedChunks.insert(c);
            else
                r.pendingChunks.insert(c);
        }
        r.chunkMd5s = md5s;
        r.fileMd5 = QString::fromStdString(dev::crypto::randomHex(16));
        r.sliceMd5 = QString::fromStdString(dev::crypto::randomHex(16));
        texts << uploadrecord::encode(r);
    }
    qint64 bytes = 0;
    for (const auto& t : texts)
        bytes += t.size();
    SettingsStore* store = await(SettingsStore::open());
    await(store->set(settings::kUploadTasks, texts));

    UploadManager manager;
    await(manager.start());
    const auto records = manager.records();
    std::vector<double> costs;
    for (int i = 0; i < 30; ++i) {
        // One change (a pause), and the save it makes, as the UI thread pays for it.
        QElapsedTimer t;
        t.start();
        manager.pauseUpload(records[i * 7].id);
        costs.push_back(double(t.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    await(manager.saveTasks()); // until the store has written
    std::vector<double> encodes;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const QString text = uploadrecord::encode(records[i]);
        encodes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(encodes.begin(), encodes.end());
    std::printf("encoding one record of 1000 chunks: median %.2f ms\n", encodes[encodes.size() / 2]);
    std::sort(costs.begin(), costs.end());
    std::printf("save with 300 records x 1000 chunks (%.1f MB of record text): UI thread per change+save "
                "median %.2f ms, max %.2f ms (target < 5 ms)\n",
                double(bytes) / 1e6, costs[costs.size() / 2], costs.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray("all");
    const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    const int runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
    int rc = 0;
    if (what == "save" || what == "all")
        rc |= benchSave();
    if (what == "send" || what == "all")
        rc |= benchSend(mib, runs);
    return rc;
}
