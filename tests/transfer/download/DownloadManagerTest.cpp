// The download manager with the real aria2 engine (through the plug-in) fetching from the dev
// server into a folder of the test's own.
#include "DownloadFixture.h"

#include "transfer/download/DownloadNames.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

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

TEST_F(DownloadManagerTest, TheSameFileTwiceWhileRunningGetsTwoFilesAndAgainLaterReplacesIt) {
    const std::string content = patternContent(2 * 1024 * 1024, 12);
    const auto node = store().createFile(m_userId, std::nullopt, "twice.pdf", content);
    await(m_manager->setSpeedLimit(512 * 1024));
    EXPECT_EQ(addAndGetRecord(node).outputName, "twice.pdf");
    EXPECT_EQ(addAndGetRecord(node).outputName, "twice (2).pdf");
    await(m_manager->setSpeedLimit(0));
    ASSERT_TRUE(waitForCompleted(2));
    EXPECT_EQ(md5OfFile(m_downloads + "/twice.pdf"), md5Of(QByteArray::fromStdString(content)));
    EXPECT_EQ(md5OfFile(m_downloads + "/twice (2).pdf"), md5Of(QByteArray::fromStdString(content)));

    EXPECT_EQ(addAndGetRecord(node).outputName, "twice.pdf") << "nothing writes there any more";
    ASSERT_TRUE(waitForCompleted(3));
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
    EXPECT_TRUE(files.contains(m_downloads + "/.._top/a_b (2).bin"));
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
    EXPECT_TRUE(m_feedback.notices.contains("下载失败: broken.iso"));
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
    EXPECT_EQ(keys.size(), 9u);

    m_manager->removeCompletedRecord(gid);
    EXPECT_EQ(m_manager->completedTasks().size(), 99);
    EXPECT_TRUE(QFileInfo::exists(m_downloads + "/new.txt")) << "forgetting a record keeps the file";
}

TEST_F(DownloadManagerTest, DeletingRetriesWithGrowingWaitsWhenTheFileCannotBeRemoved) {
    const auto node = store().createFile(m_userId, std::nullopt, "held.txt", "held");
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitForCompleted(1));
    // Something else took the file's place and cannot be removed as a file.
    const QString path = m_downloads + "/held.txt";
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    m_shortSleeps = true;
    m_sleeps.clear();
    test::LogCapture log;
    await(m_manager->deleteTask(gid));
    EXPECT_EQ(m_sleeps, (QList<int>{1000, 500, 1000, 1500, 2000, 2500}));
    EXPECT_EQ(log.count("删除文件失败 (剩余重试 "), 6);
    EXPECT_EQ(log.count("最终删除失败: " + path + "，请手动删除"), 1);
    EXPECT_EQ(log.count("文件不存在，跳过: " + path + ".aria2"), 1);
    EXPECT_TRUE(m_feedback.notices.contains("文件 " + path + " 删除失败，请手动清理"));
    EXPECT_EQ(m_feedback.longNoticeMs, QList<int>{3000});
    EXPECT_FALSE(m_manager->localFilePath(gid));
}

TEST_F(DownloadManagerTest, UnfinishedDownloadsComeBackPausedAfterARestartAndContinue) {
    await(m_manager->setSpeedLimit(2 * 1024 * 1024));
    const std::string content = patternContent(12 * 1024 * 1024, 11);
    const auto node = store().createFile(m_userId, std::nullopt, "big.iso", content);
    const QString gid = addAndGetGid(node);
    ASSERT_TRUE(waitUntil([&] { return active(gid) && active(gid)->downloadedBytes > 3 * 1024 * 1024; }, 30000));
    spin(1500); // the engine saves its control file every second
    SettingsStore::flushPending();
    stopClient();

    startClient();
    ASSERT_TRUE(waitUntil([&] { return !m_manager->activeTasks().isEmpty(); }));
    const DownloadRecord back = m_manager->activeTasks().front();
    EXPECT_EQ(back.status, DownloadStatus::paused);
    EXPECT_GT(back.downloadedBytes, 3 * 1024 * 1024);
    EXPECT_GT(back.progress, 0.25);
    spin(2500);
    ASSERT_EQ(m_manager->activeTasks().size(), 1) << "polls leave a task of the last run alone";

    await(m_manager->setSpeedLimit(0));
    const std::uint64_t servedBefore = store().servedBytes();
    await(m_manager->resumeTask(back.taskId));
    ASSERT_TRUE(waitForCompleted(1, 60000));
    EXPECT_EQ(m_manager->completedTasks().front().file.name, "big.iso");
    EXPECT_EQ(md5OfFile(m_downloads + "/big.iso"), md5Of(QByteArray::fromStdString(content)));
    const std::uint64_t fetchedAfter = store().servedBytes() - servedBefore;
    EXPECT_LT(fetchedAfter, content.size() - 2 * 1024 * 1024) << fetchedAfter;
}

} // namespace
} // namespace zelvo
