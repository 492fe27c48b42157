// The download manager with the real aria2 engine (through the plug-in) fetching from the dev
// server into a folder of the test's own.
#include "DownloadFixture.h"

#include "transfer/download/DownloadNames.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/TransferCounts.h"
#include "embedding/EncodableValue.h"
#include "embedding/MethodChannel.h"
#include "net/ApiClient.h"
#include "net/ApiResult.h"

#include <QDirIterator>
#include <QSet>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using test::await;
using test::md5Of;
using test::md5OfFile;
using test::patternContent;
using test::spin;
using test::waitUntil;

class DownloadManagerTest : public test::DownloadFixture {
protected:
    // Every regular file below the folder, with the MD5 of its bytes.
    static QMap<QString, QByteArray> filesBelow(const QString& root) {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, md5OfFile(path));
        }
        return files;
    }

    const DownloadRecord* active(const QString& gid) const {
        for (const auto& r : m_manager->activeTasks())
            if (r.taskId == gid)
                return &r;
        return nullptr;
    }

    // Adds one file and returns its record as first shown. Taken from the list's first change that
    // holds it: by the time the add returns, the engine may already have moved the task on or
    // ended it.
    DownloadRecord addAndGetRecord(const dev::FileNode& node) {
        QSet<QString> known;
        for (const auto& r : m_manager->activeTasks())
            known.insert(r.taskId);
        std::optional<DownloadRecord> first;
        const auto connection = QObject::connect(m_manager.get(), &DownloadManager::activeTasksChanged, [&] {
            for (const auto& r : m_manager->activeTasks())
                if (!first && !known.contains(r.taskId))
                    first = r;
        });
        await(m_manager->downloadEntry(entryOf(node)));
        QObject::disconnect(connection);
        EXPECT_TRUE(first.has_value());
        return first.value_or(DownloadRecord{});
    }
    QString addAndGetGid(const dev::FileNode& node) { return addAndGetRecord(node).taskId; }

    // A task as an earlier run stored it, owned by the fixture's account.
    DownloadRecord storedTask(const dev::FileNode& node, const QString& outputName, bool paused) const {
        DownloadRecord r;
        r.taskId = QStringLiteral("00000000000000%1").arg(node.id % 100, 2, 10, QLatin1Char('0'));
        r.file = entryOf(node);
        r.localPath = m_downloads;
        r.totalBytes = node.size;
        r.outputName = outputName;
        r.createdAt = QDateTime::currentDateTime();
        r.owner = QString::number(m_userId);
        r.userPaused = paused;
        return r;
    }

    // Stores the tasks as the unfinished list of an earlier run, then starts a client on it.
    void restartWith(const QList<DownloadRecord>& tasks) {
        stopClient();
        QStringList texts;
        for (const auto& r : tasks)
            texts.append(r.toActiveJson());
        SettingsStore* settings = await(SettingsStore::open());
        await(settings->set(settings::kActiveDownloadTasks, texts));
        SettingsStore::flushPending();
        startClient();
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST_F(DownloadManagerTest, AFileWithoutExtensionLandsAsNameBinWithTheServersBytes) {
    const std::string content = patternContent(5 * 1024 * 1024 + 3, 7);
    const auto node = store().createFile(m_userId, std::nullopt, "README", content);
    // Shown at once as waiting with no speed yet.
    const DownloadRecord added = addAndGetRecord(node);
    EXPECT_EQ(added.status, DownloadStatus::waiting);
    EXPECT_EQ(added.speedText, "0 B/s");
    EXPECT_EQ(added.progress, 0.0);
    EXPECT_EQ(added.localPath, m_downloads);
    EXPECT_EQ(added.totalBytes, qint64(content.size()));

    ASSERT_TRUE(waitForCompleted(1));
    const DownloadRecord done = m_manager->completedTasks().front();
    EXPECT_EQ(done.taskId, added.taskId);
    EXPECT_EQ(done.status, DownloadStatus::completed);
    EXPECT_TRUE(done.completedAt.has_value());
    const QString path = m_downloads + "/README.bin";
    ASSERT_TRUE(waitUntil([&] { return m_manager->localFilePath(added.taskId).has_value(); }));
    EXPECT_EQ(*m_manager->localFilePath(added.taskId), path);
    EXPECT_EQ(md5OfFile(path), md5Of(QByteArray::fromStdString(content)));
    EXPECT_EQ(bodiesTo("/files/downFilePc").size(), 1u);
    EXPECT_EQ(lastBody("/files/downFilePc"), "{\"id\":\"" + std::to_string(node.id) + "\"}");
}

// The poll and the engine's completion event may both read a task's end; the second reader must
// not file a second finished record.
TEST_F(DownloadManagerTest, AnEndReadTwiceFilesOneFinishedRecord) {
    const auto node = store().createFile(m_userId, std::nullopt, "twice.txt", patternContent(64 * 1024, 3));
    QSignalSpy finished(m_manager.get(), &DownloadManager::taskFinished);
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    const DownloadRecord added = addAndGetRecord(node);
    ASSERT_TRUE(waitForCompleted(1));

    EXPECT_FALSE(await(m_manager->refreshTask(added)).has_value());
    EXPECT_EQ(m_manager->completedTasks().size(), 1);
    // The desktop is told once.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().value<DownloadRecord>().taskId, added.taskId);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(DownloadManagerTest, TheSameFileAgainNeverReplacesAnEarlierCopy) {
    const std::string content = patternContent(2 * 1024 * 1024, 12);
    const auto node = store().createFile(m_userId, std::nullopt, "twice.pdf", content);
    await(m_manager->setSpeedLimit(512 * 1024));
    EXPECT_EQ(addAndGetRecord(node).outputName, "twice.pdf");
    EXPECT_EQ(addAndGetRecord(node).outputName, "twice (1).pdf");
    await(m_manager->setSpeedLimit(0));
    ASSERT_TRUE(waitForCompleted(2));
    EXPECT_EQ(md5OfFile(m_downloads + "/twice.pdf"), md5Of(QByteArray::fromStdString(content)));
    EXPECT_EQ(md5OfFile(m_downloads + "/twice (1).pdf"), md5Of(QByteArray::fromStdString(content)));

    EXPECT_EQ(addAndGetRecord(node).outputName, "twice (2).pdf") << "both earlier copies stay";
    ASSERT_TRUE(waitForCompleted(3));
}

// What may already be at a download's name. Each must stay byte-identical, and the download must
// land next to it with the service's bytes (a file kept as the first part of the download and a
// download filed as finished were the faults).
TEST_F(DownloadManagerTest, ANameTakenOnDiskGetsTheNextNumberAndWhatIsThereStaysUntouched) {
    enum class Existing { none, ownFile, oldPartial };
    struct Case {
        const char* what;
        Existing file;
        bool control;
    };
    const Case cases[] = {
        {"the user's own file", Existing::ownFile, false},
        // As a preallocated partial download looks: full length, a third of the bytes, then zeros.
        {"an old partial file without its control file", Existing::oldPartial, false},
        {"a partial file of another program with a control file", Existing::oldPartial, true},
        {"a control file left without its file", Existing::none, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("taken%1.pdf").arg(index);
        const std::string content = patternContent(3 * 1024 * 1024 + 17, 40 + index);
        const auto node = store().createFile(m_userId, std::nullopt, name.toStdString(), content);
        ++index;
        QByteArray theirs = QByteArray::fromStdString(patternContent(100000 + index, 900 + index));
        if (c.file == Existing::oldPartial) {
            theirs = QByteArray::fromStdString(content);
            std::fill(theirs.begin() + content.size() / 3, theirs.end(), '\0');
        }
        const QString path = m_downloads + "/" + name;
        if (c.file != Existing::none)
            writeFile(path, theirs);
        if (c.control)
            writeFile(path + ".aria2", theirs.left(300));
        const int finishedBefore = int(m_manager->completedTasks().size());
        const DownloadRecord added = addAndGetRecord(node);
        EXPECT_EQ(added.outputName, download_names::numberedName(name, 1));
        ASSERT_TRUE(waitForCompleted(finishedBefore + 1));
        EXPECT_EQ(md5OfFile(m_downloads + "/" + added.outputName), md5Of(QByteArray::fromStdString(content)));
        if (c.file != Existing::none)
            EXPECT_EQ(md5OfFile(path), md5Of(theirs));
        else
            EXPECT_FALSE(QFileInfo::exists(path));
        if (c.control)
            EXPECT_EQ(md5OfFile(path + ".aria2"), md5Of(theirs.left(300)));
    }
}

// The engine answers "complete" for whatever the address served. A file of another size than the
// entry's is not what the user asked for: failed with a notice, its bytes removed, and the same
// download started again lands under the name with the service's bytes.
TEST_F(DownloadManagerTest, ADownloadShortOnDiskIsFailedNotFinished) {
    const std::string content = patternContent(600 * 1024, 8);
    const auto node = store().createFile(m_userId, std::nullopt, "short.bin", content);
    dev::DevServer::Fault fault;
    fault.body = content.substr(0, 200 * 1024);
    fault.times = 1;
    m_server->injectFault("/download/*", fault);
    QSignalSpy finished(m_manager.get(), &DownloadManager::taskFinished);
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return !active(gid); }, 30000));
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(m_feedback.notices.contains("下载失败: short.bin（文件不完整，请重新下载）")) << m_feedback.notices.join(" | ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/short.bin"));

    const DownloadRecord again = addAndGetRecord(node);
    EXPECT_EQ(again.outputName, "short.bin");
    ASSERT_TRUE(waitForCompleted(1));
    EXPECT_EQ(md5OfFile(m_downloads + "/short.bin"), md5Of(QByteArray::fromStdString(content)));
}

TEST_F(DownloadManagerTest, FolderTreesPageOnAndListingsStayASecondApart) {
    // A: exactly one full page at its top; B: files in a subfolder and an empty subfolder.
    const auto a = store().createFolder(m_userId, std::nullopt, "A");
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back("f" + std::to_string(i) + ".txt");
    store().createFiles(m_userId, a.id, names, "tiny");
    const auto b = store().createFolder(m_userId, std::nullopt, "B");
    const auto sub = store().createFolder(m_userId, b.id, "sub");
    store().createFolder(m_userId, b.id, "empty");
    const std::string c1 = patternContent(300000, 1), c2 = patternContent(200000, 2);
    store().createFile(m_userId, sub.id, "one.dat", c1);
    store().createFile(m_userId, sub.id, "two", c2);
    m_server->clearRequests();

    await(m_manager->downloadEntries({entryOf(a), entryOf(b)}), 120000);
    ASSERT_TRUE(waitUntil([&] { return m_manager->activeTasks().isEmpty(); }, 60000));

    // Page 2 of A was asked for (and came back empty).
    int pagesOfA = 0;
    for (const auto& body : bodiesTo("/files/getFilesList")) {
        const auto json = nlohmann::json::parse(body);
        EXPECT_EQ(json["pageSize"], 100);
        if (json["parentId"] == std::to_string(a.id))
            pagesOfA = std::max(pagesOfA, json["page"].get<int>());
    }
    EXPECT_EQ(pagesOfA, 2);
    // A, A page 2, B, B/sub, B/empty: five listings, each at least a second after the one before
    // (the client spaces them by 1000 ms; loopback delivery adds well under 10 ms of jitter).
    const auto times = listingTimes();
    ASSERT_EQ(times.size(), 5u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count(), 990)
            << "listing " << i;

    const auto files = filesBelow(m_downloads);
    EXPECT_EQ(files.size(), 102);
    EXPECT_EQ(files.value(m_downloads + "/A/f99.txt"), md5Of("tiny"));
    EXPECT_EQ(files.value(m_downloads + "/B/sub/one.dat"), md5Of(QByteArray::fromStdString(c1)));
    EXPECT_EQ(files.value(m_downloads + "/B/sub/two.bin"), md5Of(QByteArray::fromStdString(c2)));
    EXPECT_TRUE(QFileInfo(m_downloads + "/B/empty").isDir());
    EXPECT_TRUE(m_feedback.notices.contains("已添加 100 个文件"));
    EXPECT_TRUE(m_feedback.notices.contains("已添加 2 个文件"));
    EXPECT_EQ(m_feedback.events.first(), "loading:准备下载...");
    EXPECT_EQ(m_feedback.events.last(), "dismiss");
    EXPECT_EQ(m_manager->completedTasks().size(), DownloadManager::kMaxFinishedRecords);
}

TEST_F(DownloadManagerTest, ATreeOfEmptyFoldersSaysSoAndKeepsTheFolders) {
    const auto top = store().createFolder(m_userId, std::nullopt, "hollow");
    store().createFolder(m_userId, store().createFolder(m_userId, top.id, "x").id, "y");
    await(m_manager->downloadEntry(entryOf(top)), 30000);
    EXPECT_EQ(m_feedback.notices, QStringList{"文件夹为空"});
    EXPECT_TRUE(QFileInfo(m_downloads + "/hollow/x/y").isDir());
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
}

TEST_F(DownloadManagerTest, AHostileListingLandsEveryFileInsideTheFolderWithoutOverwriting) {
    // Real files with plain names, listed by a hostile answer that renames them.
    const auto top = store().createFolder(m_userId, std::nullopt, "top");
    const auto inner = store().createFolder(m_userId, top.id, "inner");
    const auto innerFile = store().createFile(m_userId, inner.id, "deep.txt", patternContent(1000, 99));
    const QStringList hostile{
        "../x",  "a/b",         "a_b",  "..",    ".",  "",    "/etc/passwd", "ctl\u0001\u001b[2J.txt",
        "bidi\u202Etxt.exe",    "zero\u200B\u2060width", QString(300, QLatin1Char('n')) + ".txt",
        QString(300, QLatin1Char('n')) + ".txt", "..\\..\\win.ini"};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    QSet<QByteArray> expected;
    for (int i = 0; i < hostile.size(); ++i) {
        const std::string content = patternContent(2000 + i, 100 + i);
        expected.insert(md5Of(QByteArray::fromStdString(content)));
        const auto node = store().createFile(m_userId, top.id, "plain" + std::to_string(i), content);
        list.push_back({{"ID", std::to_string(node.id)}, {"name", hostile[i].toStdString()}, {"type", 1},
                        {"size", node.size}, {"category", 9}, {"parentId", std::to_string(top.id)},
                        {"CreatedAt", "2024-05-01T10:00:00Z"}, {"thumbnail", nullptr}});
    }
    expected.insert(md5Of(QByteArray::fromStdString(patternContent(1000, 99))));
    list.push_back({{"ID", std::to_string(inner.id)}, {"name", "../../escape"}, {"type", 2}, {"size", 0},
                    {"category", 0}, {"parentId", std::to_string(top.id)},
                    {"CreatedAt", "2024-05-01T10:00:00Z"}, {"thumbnail", nullptr}});
    nlohmann::ordered_json answer{{"code", 0}, {"msg", "ok"},
                                  {"data", {{"list", list}, {"total", list.size()}}}};
    dev::DevServer::Fault fault;
    fault.body = answer.dump();
    fault.times = 1;
    m_server->injectFault("/files/getFilesList", fault);

    const QString outside = m_temp.path();
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    FileEntry folder = entryOf(top);
    folder.name = "../top";
    await(m_manager->downloadEntry(folder), 60000);
    ASSERT_TRUE(waitUntil([&] { return m_manager->activeTasks().isEmpty(); }, 60000));

    // Nothing new next to the download folder, and every file below it, each with its own bytes.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    const auto files = filesBelow(m_downloads);
    EXPECT_EQ(files.size(), hostile.size() + 1) << QStringList(files.keys()).join("\n").toStdString();
    EXPECT_EQ(QSet<QByteArray>(files.begin(), files.end()), expected);
    for (auto it = files.begin(); it != files.end(); ++it) {
        EXPECT_TRUE(it.key().startsWith(m_downloads + "/.._top/")) << it.key().toStdString();
        for (const QString& part : it.key().mid(m_downloads.size() + 1).split('/'))
            EXPECT_LE(part.toUtf8().size(), 255);
    }
    EXPECT_TRUE(files.contains(m_downloads + "/.._top/.._.._escape/deep.txt"));
    EXPECT_TRUE(files.contains(m_downloads + "/.._top/a_b.bin"));
    EXPECT_TRUE(files.contains(m_downloads + "/.._top/a_b (1).bin"));
}

TEST_F(DownloadManagerTest, PauseThenResumeWithinTenSecondsIsRefused) {
    await(m_manager->setSpeedLimit(512 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "slow.bin", patternContent(16 * 1024 * 1024, 3));
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));

    await(m_manager->pauseTask(gid));
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::paused; }, 10000));
    m_clockOffsetSeconds = 9;
    await(m_manager->resumeTask(gid));
    EXPECT_EQ(m_feedback.notices, QStringList{"操作太频繁，请等待10秒"});
    spin(1500);
    ASSERT_TRUE(active(gid));
    EXPECT_EQ(active(gid)->status, DownloadStatus::paused) << "the refused resume changed nothing";

    m_clockOffsetSeconds = 10;
    await(m_manager->resumeTask(gid));
    EXPECT_EQ(m_feedback.notices.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    // The speed text follows the limit (512 KiB/s give or take a sampling period).
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->speedText.endsWith(" KB/s"); }, 10000));

    await(m_manager->deleteTask(gid));
    EXPECT_FALSE(active(gid));
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/slow.bin"));
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/slow.bin.aria2"));
}

// Quitting while the engine still owes answers: the manager goes first, then the engine's host. The
// calls in flight are answered as the host goes, and the manager's work resumed by them ends without
// touching the gone manager or engine client (AddressSanitizer watches) and without waiting forever.
TEST_F(DownloadManagerTest, QuittingWithEngineCallsInFlightEndsTheirWork) {
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "quit.bin", patternContent(8 * 1024 * 1024, 6));
    const DownloadRecord record = addAndGetRecord(node);
    ASSERT_TRUE(waitUntil([&] { return active(record.taskId); }, 10000));

    QCoro::Task<void> deleting = m_manager->deleteTask(record.taskId);
    QCoro::Task<std::optional<DownloadRecord>> refreshing = m_manager->refreshTask(record);
    QCoro::Task<void> directory = m_manager->setDownloadDirectory(m_downloads + "/elsewhere");
    EXPECT_FALSE(deleting.isReady());
    EXPECT_FALSE(refreshing.isReady());
    stopClient();
    EXPECT_TRUE(waitUntil([&] { return deleting.isReady() && refreshing.isReady() && directory.isReady(); }, 5000));
}

TEST_F(DownloadManagerTest, ATaskTheEngineNoLongerKnowsIsDroppedWhenNextRefreshed) {
    // Keep no results of finished tasks, so that a removed task is unknown to the engine at once.
    ASSERT_EQ(await(m_aria2->changeGlobalOption({{"max-download-result", "0"}})), 0);
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "gone.bin", patternContent(8 * 1024 * 1024, 4));
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    test::LogCapture log;
    await(m_aria2->removeDownload(gid));
    ASSERT_TRUE(waitUntil([&] { return !active(gid); }, 5000));
    EXPECT_GE(log.count("刷新任务 " + gid + " 失败: "), 1);
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
}

TEST_F(DownloadManagerTest, AFailedDownloadTellsTheUserWhichFile) {
    const auto node = store().createFile(m_userId, std::nullopt, "broken.iso", patternContent(100000, 5));
    dev::DevServer::Fault fault;
    fault.status = 404;
    m_server->injectFault("/download/" + std::to_string(node.id) + "/broken.iso", fault);
    QSignalSpy finished(m_manager.get(), &DownloadManager::taskFinished);
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return !active(gid); }, 30000));
    EXPECT_TRUE(m_feedback.notices.contains("下载失败: broken.iso（云端文件不存在或下载地址已失效）"))
        << m_feedback.notices.join(" | ").toStdString();
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().first().value<DownloadRecord>().file.name, "broken.iso");
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(DownloadManagerTest, FinishedRecordsAreKeptNewestFirstAndCappedAtAHundred) {
    stopClient();
    QStringList stored;
    for (int i = 0; i < 100; ++i) {
        DownloadRecord r;
        r.taskId = QStringLiteral("old%1").arg(i);
        r.file.id = QString::number(i);
        r.file.name = QStringLiteral("old%1.txt").arg(i);
        r.file.type = EntryType::File;
        r.totalBytes = i;
        r.localPath = m_downloads;
        r.completedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0)).addDays(-i);
        stored.append(r.toFinishedJson());
    }
    stored.insert(3, "{not json");
    stored.insert(5, R"({"taskId":"x","fileName":"missing fileId"})");
    stored[7] = R"({"taskId":"noDate","fileId":"7","fileName":"n.txt","fileType":1,"fileCategory":5,)"
                R"("totalBytes":7,"localPath":"/d","completedAt":null,"thumbnail":null})";
    SettingsStore* settings = await(SettingsStore::open());
    await(settings->set(settings::kCompletedDownloadTasks, stored));
    test::LogCapture log;
    startClient();
    ASSERT_TRUE(waitUntil([&] { return m_manager->completedTasks().size() == 100; }));
    EXPECT_EQ(log.count("解析已完成任务失败: "), 2);
    const auto noDate = std::find_if(m_manager->completedTasks().begin(), m_manager->completedTasks().end(),
                                     [](const DownloadRecord& r) { return r.taskId == "noDate"; });
    ASSERT_NE(noDate, m_manager->completedTasks().end());
    EXPECT_FALSE(noDate->completedAt.has_value());
    EXPECT_TRUE(noDate->createdAt.isValid());
    const QString oldest = m_manager->completedTasks().back().taskId;

    const auto node = store().createFile(m_userId, std::nullopt, "new.txt", "fresh bytes");
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return !active(gid); }, 30000));
    ASSERT_EQ(m_manager->completedTasks().size(), 100);
    EXPECT_EQ(m_manager->completedTasks().front().taskId, gid);
    for (const auto& r : m_manager->completedTasks())
        EXPECT_NE(r.taskId, oldest);

    SettingsStore::flushPending();
    const QStringList saved = settings->get(settings::kCompletedDownloadTasks).value_or(QStringList());
    ASSERT_EQ(saved.size(), 100);
    const auto first = nlohmann::json::parse(saved.front().toStdString());
    EXPECT_EQ(first["taskId"], gid.toStdString());
    EXPECT_EQ(first["fileName"], "new.txt");
    EXPECT_EQ(first["totalBytes"], 11);
    EXPECT_TRUE(first["completedAt"].is_string());
    EXPECT_FALSE(QString::fromStdString(first["completedAt"]).contains('+'));
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys.size(), 10u);
    EXPECT_EQ(first["owner"], std::to_string(m_userId));

    m_manager->removeCompletedRecord(gid);
    EXPECT_EQ(m_manager->completedTasks().size(), 99);
    EXPECT_TRUE(QFileInfo::exists(m_downloads + "/new.txt")) << "forgetting a record keeps the file";
}

TEST_F(DownloadManagerTest, DeletingRetriesWithGrowingWaitsWhenTheFileCannotBeRemoved) {
    const auto node = store().createFile(m_userId, std::nullopt, "held.txt", "held");
    // A paused task of an earlier run; something else took its file's place and cannot be
    // removed as a file.
    const QString path = m_downloads + "/held.txt";
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    const DownloadRecord stored = storedTask(node, "held.txt", true);
    restartWith({stored});
    ASSERT_TRUE(waitUntil([&] { return active(stored.taskId) != nullptr; }));
    m_shortSleeps = true;
    m_sleeps.clear();
    test::LogCapture log;
    await(m_manager->deleteTask(stored.taskId));
    EXPECT_EQ(m_sleeps, (QList<int>{1000, 500, 1000, 1500, 2000, 2500}));
    EXPECT_EQ(log.count("删除文件失败 (剩余重试 "), 6);
    EXPECT_EQ(log.count("最终删除失败: " + path + "，请手动删除"), 1);
    EXPECT_EQ(log.count("文件不存在，跳过: " + path + ".aria2"), 1);
    EXPECT_TRUE(m_feedback.notices.contains("文件 " + path + " 删除失败，请手动清理"));
    EXPECT_EQ(m_feedback.longNoticeMs, QList<int>{3000});
    EXPECT_FALSE(m_manager->localFilePath(stored.taskId));
    EXPECT_FALSE(active(stored.taskId));
}

// A delete pauses a running task, then removes it. When the removal reaches the engine before the
// pause has taken the task out of its loop, the engine files the task as "removed", and reads it so
// while the delete waits; a status read then must not tell the user the download failed. The test
// brings the engine to that answer for the task's gid while the delete waits (the race itself is
// the engine thread's timing).
TEST_F(DownloadManagerTest, DeletingARunningDownloadIsNeverAnnouncedAsFailed) {
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "going.bin", patternContent(8 * 1024 * 1024, 41));
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return m_manager->localFilePath(gid).has_value(); }));
    nlohmann::ordered_json body;
    body["id"] = std::to_string(node.id);
    const ApiResult address = await(m_client->call("/files/downFilePc", body, FailureFamily::Plain));
    ASSERT_EQ(address.code, 0);
    const QString url = QString::fromStdString((*address.data)["url"].get<std::string>());
    const QString aside = m_temp.filePath("aside");
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    m_feedback.notices.clear();
    std::optional<Aria2DownloadStatus> engineSaid;
    m_onSleep = [&](int ms) -> QCoro::Task<void> {
        if (ms != 1000 || engineSaid || !active(gid))
            co_return;
        const DownloadRecord record = *active(gid);
        // Named: g++ 12 mishandles temporaries inside a co_await expression.
        const auto statusOf = [this, gid]() -> QCoro::Task<Aria2DownloadStatus> {
            QCoro::Task<Aria2DownloadInfo> reading = m_aria2->getDownloadInfo(gid);
            const Aria2DownloadInfo info = co_await std::move(reading);
            co_return info.status;
        };
        const auto waitFor = [&statusOf](Aria2DownloadStatus wanted) -> QCoro::Task<Aria2DownloadStatus> {
            Aria2DownloadStatus status = Aria2DownloadStatus::waiting;
            for (int i = 0; i < 300; ++i) {
                QCoro::Task<Aria2DownloadStatus> reading = statusOf();
                status = co_await std::move(reading);
                if (status == wanted)
                    break;
                QCoro::Task<void> pause = QCoro::sleepFor(std::chrono::milliseconds(10));
                co_await std::move(pause);
            }
            co_return status;
        };
        // The gid again, running, then removed: the engine's "removed" for the task being deleted.
        const QStringList uris{url};
        const Aria2Options options{{"gid", gid}, {"dir", aside}};
        QCoro::Task<QString> adding = m_aria2->addUri(uris, options);
        EXPECT_EQ(co_await std::move(adding), gid);
        QCoro::Task<Aria2DownloadStatus> running = waitFor(Aria2DownloadStatus::active);
        EXPECT_EQ(co_await std::move(running), Aria2DownloadStatus::active);
        QCoro::Task<int> removing = m_aria2->removeDownload(gid);
        EXPECT_EQ(co_await std::move(removing), 0);
        QCoro::Task<Aria2DownloadStatus> removed = waitFor(Aria2DownloadStatus::removed);
        engineSaid = co_await std::move(removed);
        QCoro::Task<std::optional<DownloadRecord>> refreshing = m_manager->refreshTask(record);
        co_await std::move(refreshing);
    };
    await(m_manager->deleteTask(gid));
    m_onSleep = nullptr;
    ASSERT_EQ(engineSaid, Aria2DownloadStatus::removed) << "the engine read the task as removed during the delete";
    spin(1500);

    EXPECT_TRUE(m_feedback.notices.filter("下载失败").isEmpty()) << m_feedback.notices.join(" | ").toStdString();
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(active(gid));
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/going.bin"));
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/going.bin.aria2"));
}

// A restored task deleted while its return to the engine waits for its address: once the engine
// has taken it, the delete takes it out again with its files, and nothing goes on without a row.
TEST_F(DownloadManagerTest, ARestoredTaskDeletedWhileItReturnsToTheEngineLeavesNoDownloadBehind) {
    await(m_manager->setSpeedLimit(256 * 1024));
    const std::string content = patternContent(8 * 1024 * 1024, 43);
    const auto node = store().createFile(m_userId, std::nullopt, "back.iso", content);
    const QString path = m_downloads + "/back.iso";
    writeFile(path, QByteArray::fromStdString(content.substr(0, 1024 * 1024)));
    const std::string addressPath = "/api/files/downFilePc";
    dev::DevServer::Fault held;
    held.delayMs = 1500;
    held.times = 1;
    m_server->injectFault(addressPath, held);
    const DownloadRecord stored = storedTask(node, "back.iso", false);
    restartWith({stored});
    ASSERT_TRUE(waitUntil([&] { return !m_server->faultPending(addressPath); }, 10000)) << "it went back by itself";
    ASSERT_TRUE(active(stored.taskId));
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    test::LogCapture log;

    await(m_manager->deleteTask(stored.taskId));
    ASSERT_TRUE(waitUntil([&] { return m_manager->activeTasks().isEmpty(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return log.count("已从 aria2 移除任务: ") == 1; }, 10000))
        << "the engine's download of the deleted task is removed";
    spin(2500); // long enough for a download left in the engine to write its file again

    const embedding::MethodChannel channel(m_host->messenger(), Aria2Client::kChannelName);
    const embedding::MethodReply running = await(channel.call("getActiveDownload", embedding::EncodableValue()));
    ASSERT_TRUE(running.isSuccess()) << running.toDebugString();
    ASSERT_NE(running.value().getIf<embedding::EncodableList>(), nullptr);
    EXPECT_TRUE(running.value().getIf<embedding::EncodableList>()->empty());
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path)) << "the partial file goes, as with any delete";
    EXPECT_FALSE(QFileInfo::exists(path + ".aria2"));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(m_feedback.notices.filter("下载失败").isEmpty()) << m_feedback.notices.join(" | ").toStdString();
}

// A restart brings back what was unfinished: what was running continues by itself from the bytes
// on disk, what the user paused stays paused and only waits for a click.
TEST_F(DownloadManagerTest, AfterARestartRunningDownloadsContinueByThemselvesAndPausedOnesStayPaused) {
    await(m_manager->setSpeedLimit(2 * 1024 * 1024));
    const std::string content = patternContent(12 * 1024 * 1024, 11);
    const auto node = store().createFile(m_userId, std::nullopt, "big.iso", content);
    const std::string pausedContent = patternContent(6 * 1024 * 1024, 13);
    const auto pausedNode = store().createFile(m_userId, std::nullopt, "held.iso", pausedContent);
    const QString gid = addAndGetGid(node);
    const QString pausedGid = addAndGetGid(pausedNode);
    ASSERT_TRUE(waitUntil([&] { return active(pausedGid) && active(pausedGid)->status == DownloadStatus::downloading; }, 10000));
    await(m_manager->pauseTask(pausedGid));
    ASSERT_TRUE(waitUntil([&] { return active(pausedGid) && active(pausedGid)->status == DownloadStatus::paused; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->downloadedBytes > 3 * 1024 * 1024; }, 30000));
    spin(1500); // the engine saves its control file every second
    SettingsStore::flushPending();
    stopClient();

    const std::uint64_t servedBefore = store().servedBytes();
    startClient();
    await(m_manager->setSpeedLimit(0));
    ASSERT_TRUE(waitUntil([&] { return m_manager->completedTasks().size() == 1; }, 60000));
    EXPECT_EQ(m_manager->completedTasks().front().file.name, "big.iso");
    EXPECT_EQ(md5OfFile(m_downloads + "/big.iso"), md5Of(QByteArray::fromStdString(content)));
    const std::uint64_t fetchedAfter = store().servedBytes() - servedBefore;
    EXPECT_LT(fetchedAfter, content.size() - 2 * 1024 * 1024) << fetchedAfter;

    ASSERT_EQ(m_manager->activeTasks().size(), 1);
    const DownloadRecord held = m_manager->activeTasks().front();
    EXPECT_EQ(held.file.name, "held.iso");
    EXPECT_EQ(held.status, DownloadStatus::paused);
    EXPECT_TRUE(held.detached) << "nothing in the engine, and nothing shown as running";
    // The restored task still owns its name: the same file added again lands beside it.
    EXPECT_EQ(addAndGetRecord(pausedNode).outputName, "held (1).iso");
    await(m_manager->resumeTask(held.taskId));
    ASSERT_TRUE(waitForCompleted(3, 60000));
    EXPECT_EQ(md5OfFile(m_downloads + "/held.iso"), md5Of(QByteArray::fromStdString(pausedContent)));
    EXPECT_EQ(md5OfFile(m_downloads + "/held (1).iso"), md5Of(QByteArray::fromStdString(pausedContent)));
}

// A partial file of ours whose control file is gone cannot tell which of its bytes are good: the
// task starts from zero and ends with the service's bytes, in its own file.
TEST_F(DownloadManagerTest, ARestoredTaskWithoutItsControlFileStartsFromZero) {
    const std::string content = patternContent(4 * 1024 * 1024 + 5, 17);
    const auto node = store().createFile(m_userId, std::nullopt, "stale.iso", content);
    // Full length, the first third written, the rest zeros: a preallocated partial file.
    QByteArray partial = QByteArray::fromStdString(content);
    std::fill(partial.begin() + content.size() / 3, partial.end(), '\0');
    writeFile(m_downloads + "/stale.iso", partial);
    const std::uint64_t servedBefore = store().servedBytes();
    restartWith({storedTask(node, "stale.iso", false)});
    ASSERT_TRUE(waitForCompleted(1, 60000));
    EXPECT_EQ(m_manager->completedTasks().front().file.name, "stale.iso");
    EXPECT_EQ(md5OfFile(m_downloads + "/stale.iso"), md5Of(QByteArray::fromStdString(content)));
    EXPECT_GE(store().servedBytes() - servedBefore, content.size()) << "every byte fetched again";
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/stale (1).iso"));
}

// The engine's refusals: the task stays as it was and the user is told once.
TEST_F(DownloadManagerTest, ARefusedPauseOrResumeChangesNothingAndSaysSoOnce) {
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "steady.bin", patternContent(8 * 1024 * 1024, 21));
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    test::LogCapture log;

    // The engine does not resume a running task.
    await(m_manager->resumeTask(gid));
    EXPECT_EQ(m_feedback.notices, QStringList{"操作失败：无法继续 steady.bin"});
    EXPECT_EQ(log.count("恢复任务失败: " + gid + " 引擎返回 -1"), 1);
    spin(1500);
    ASSERT_TRUE(active(gid));
    EXPECT_EQ(active(gid)->status, DownloadStatus::downloading);
    // A refused step does not start the 10-second wait.
    await(m_manager->pauseTask(gid));
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::paused; }, 10000));
    EXPECT_EQ(m_feedback.notices.size(), 1);

    // Nor does it pause a paused one.
    m_clockOffsetSeconds = 10;
    await(m_manager->pauseTask(gid));
    EXPECT_EQ(m_feedback.notices, (QStringList{"操作失败：无法继续 steady.bin", "操作失败：无法暂停 steady.bin"}));
    EXPECT_EQ(log.count("暂停任务失败: " + gid + " 引擎返回 -1"), 1);
    spin(1500);
    ASSERT_TRUE(active(gid));
    EXPECT_EQ(active(gid)->status, DownloadStatus::paused);
    EXPECT_TRUE(active(gid)->userPaused);
}

TEST_F(DownloadManagerTest, ARefusedRemoveKeepsTheFileAndClaimsNoSuccess) {
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "kept.bin", patternContent(8 * 1024 * 1024, 22));
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return m_manager->localFilePath(gid).has_value(); }));
    // The engine ends the task on its own (as when it finishes or fails between the click and the
    // removal); asked to remove it afterwards, it refuses.
    ASSERT_EQ(await(m_aria2->removeDownload(gid)), 0);
    ASSERT_TRUE(waitUntil([&] {
        return await(m_aria2->getDownloadInfo(gid)).status == Aria2DownloadStatus::removed;
    }, 10000));
    m_feedback.notices.clear();
    test::LogCapture log;
    await(m_manager->deleteTask(gid));
    EXPECT_EQ(m_feedback.notices.filter("操作失败：无法删除任务").size(), 1) << m_feedback.notices.join(" | ").toStdString();
    EXPECT_EQ(log.count("已从 aria2 移除任务"), 0);
    EXPECT_EQ(log.count("已删除文件"), 0);
    EXPECT_TRUE(QFileInfo::exists(m_downloads + "/kept.bin"));
}

// With the engine's session gone every option change is refused: neither the folder nor the limit
// is stored or used.
TEST_F(DownloadManagerTest, ARefusedFolderOrSpeedLimitIsNeitherKeptNorStored) {
    await(m_manager->setSpeedLimit(300 * 1024));
    SettingsStore* settings = await(SettingsStore::open());
    const QString folderBefore = m_manager->downloadDirectory();
    const std::optional<QString> storedFolder = settings->get(settings::kDownloadDirectory);
    const embedding::MethodChannel channel(m_host->messenger(), Aria2Client::kChannelName);
    await(channel.call("stopRunLoop", embedding::EncodableValue()));
    ASSERT_FALSE(await(channel.call("sessionFinal", embedding::EncodableValue())).isError());
    test::LogCapture log;

    const QString elsewhere = m_temp.filePath("elsewhere");
    EXPECT_THROW(await(m_manager->setDownloadDirectory(elsewhere)), std::runtime_error);
    EXPECT_EQ(m_manager->downloadDirectory(), folderBefore);
    EXPECT_EQ(settings->get(settings::kDownloadDirectory), storedFolder);
    EXPECT_EQ(log.count("下载引擎拒绝更改下载目录: " + elsewhere), 1);

    EXPECT_THROW(await(m_manager->setSpeedLimit(0)), std::runtime_error);
    EXPECT_EQ(m_manager->speedLimit(), 300 * 1024);
    EXPECT_EQ(settings->value(settings::kDownloadSpeedLimit), 300 * 1024);
    EXPECT_EQ(log.count("下载引擎拒绝更改限速: 0"), 1);
}

// Account A's download, with account B signed in meanwhile: B sees no row, no badge, no notice,
// and the download goes on; A finds it finished, byte-identical.
TEST_F(DownloadManagerTest, AnotherAccountSeesNothingOfADownloadThatGoesOnForItsOwner) {
    await(m_manager->setSpeedLimit(512 * 1024));
    const std::string content = patternContent(3 * 1024 * 1024, 31);
    const auto node = store().createFile(m_userId, std::nullopt, "mine.pdf", content);
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::downloading; }, 10000));
    EXPECT_EQ(TransferCounts::instance().runningDownloads(), 1);

    const QString a = QString::number(m_userId);
    QSignalSpy finished(m_manager.get(), &DownloadManager::taskFinished);
    QSignalSpy failed(m_manager.get(), &DownloadManager::taskFailed);
    m_feedback.notices.clear();
    m_manager->setAccount(a + "0");
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
    EXPECT_EQ(TransferCounts::instance().runningDownloads(), 0);
    // Nor can it act on it: A's task is in A's list, not in the signed-in account's.
    test::LogCapture log;
    await(m_manager->pauseTask(gid));
    await(m_manager->deleteTask(gid));
    EXPECT_EQ(log.count("下载任务 " + gid + " 不属于当前账号，已忽略"), 2);
    await(m_manager->setSpeedLimit(0));
    ASSERT_TRUE(waitUntil([&] { return md5OfFile(m_downloads + "/mine.pdf") == md5Of(QByteArray::fromStdString(content)); }, 60000));
    spin(2500); // a poll or two after the end
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
    EXPECT_EQ(TransferCounts::instance().runningDownloads(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(m_feedback.notices.isEmpty()) << m_feedback.notices.join(" | ").toStdString();

    m_manager->setAccount(a);
    ASSERT_EQ(m_manager->completedTasks().size(), 1);
    EXPECT_EQ(m_manager->completedTasks().front().taskId, gid);
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
}

// Tasks stored before tasks had owners go to the first account that signs in, and to no other.
TEST_F(DownloadManagerTest, OwnerlessStoredTasksGoToTheFirstAccountOnly) {
    const auto node = store().createFile(m_userId, std::nullopt, "legacy.txt", "legacy");
    DownloadRecord legacy = storedTask(node, "legacy.txt", true);
    legacy.owner.clear();
    DownloadRecord done = legacy;
    done.taskId = "legacydone";
    done.completedAt = QDateTime::currentDateTime();
    stopClient();
    SettingsStore* settings = await(SettingsStore::open());
    await(settings->set(settings::kCompletedDownloadTasks, QStringList{done.toFinishedJson()}));
    // The stored form of an older build: no "owner", no "paused".
    auto old = nlohmann::json::parse(legacy.toActiveJson().toStdString());
    old.erase("owner");
    old.erase("paused");
    await(settings->set(settings::kActiveDownloadTasks, QStringList{QString::fromStdString(old.dump())}));
    SettingsStore::flushPending();
    startClient();
    ASSERT_TRUE(waitUntil([&] { return m_manager->activeTasks().size() == 1 && m_manager->completedTasks().size() == 1; }));
    EXPECT_EQ(m_manager->activeTasks().front().status, DownloadStatus::paused) << "an old record comes back paused";
    EXPECT_TRUE(m_manager->activeTasks().front().detached);

    m_manager->setAccount("another");
    EXPECT_TRUE(m_manager->activeTasks().isEmpty());
    EXPECT_TRUE(m_manager->completedTasks().isEmpty());
    m_manager->setAccount(QString::number(m_userId));
    EXPECT_EQ(m_manager->activeTasks().size(), 1);
    SettingsStore::flushPending();
    const QStringList saved = settings->get(settings::kActiveDownloadTasks).value_or(QStringList());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(nlohmann::json::parse(saved.front().toStdString())["owner"], std::to_string(m_userId));
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// Download addresses that expire two seconds after they are handed out.
class DownloadAddressExpiryTest : public DownloadManagerTest {
protected:
    dev::DevServerOptions serverOptions() const override {
        dev::DevServerOptions options;
        options.downloadUrlLifetime = std::chrono::seconds(2);
        return options;
    }
};

// A download paused past the life of its address continues from where it stopped with a fresh
// one, instead of failing at the service's refusal.
TEST_F(DownloadAddressExpiryTest, APausedDownloadContinuedAfterItsAddressExpiredCompletes) {
    await(m_manager->setSpeedLimit(1024 * 1024));
    const std::string content = patternContent(6 * 1024 * 1024, 21);
    const auto node = store().createFile(m_userId, std::nullopt, "night.iso", content);
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->downloadedBytes > 1024 * 1024; }, 30000));
    await(m_manager->pauseTask(gid));
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->status == DownloadStatus::paused; }, 10000));
    spin(3500); // the address is gone by now, and the engine has saved its control file
    const std::size_t requestsBefore = m_server->requests().size();

    await(m_manager->setSpeedLimit(0));
    await(m_manager->resumeTask(gid));
    ASSERT_TRUE(waitForCompleted(1, 60000)) << m_feedback.notices.join(" / ").toStdString();
    EXPECT_EQ(md5OfFile(m_downloads + "/night.iso"), md5Of(QByteArray::fromStdString(content)));
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/night.iso.aria2"));
    // Continued, not fetched again from zero: the pieces asked for after it start past the
    // beginning of the file (the engine's first request, without a range, only learns the size).
    const QStringList ranges = test::rangesAskedSince(*m_server, requestsBefore);
    EXPECT_FALSE(ranges.isEmpty());
    for (const QString& range : ranges)
        EXPECT_FALSE(range.startsWith("bytes=0-")) << ranges.join(", ").toStdString();
    EXPECT_TRUE(m_feedback.notices.isEmpty()) << m_feedback.notices.join(" / ").toStdString();
}

} // namespace
} // namespace zelvo
