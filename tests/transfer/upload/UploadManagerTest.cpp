// The upload engine and preparation against the dev server: whole uploads, retries, pause and
// continue, restored records, content the drive knows, and the checks that keep a changed or
// damaged file from being reported as uploaded.
#include "UploadFixture.h"

#include "base/SettingsKeys.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace zelvo::test {
namespace {

using dev::DevServer;

std::set<int> asSet(const std::vector<int>& v) {
    return {v.begin(), v.end()};
}

class UploadManagerTest : public UploadFixture {};

TEST_F(UploadManagerTest, UploadsAFileWhoseBytesTheServerVerifies) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("two.bin"), kChunk + 4321);
    const QString id = upload(manager, path);

    const auto r = manager.record(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(r->totalChunks, 2);
    EXPECT_EQ(r->uploadedBytes, r->totalBytes);
    EXPECT_DOUBLE_EQ(r->progress, 1.0);
    EXPECT_EQ(asSet(partsPut()), (std::set<int>{1, 2}));
    EXPECT_EQ(partsPut().size(), 2u) << "each chunk once";
    const auto files = driveRoot();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, kChunk + 4321);
    EXPECT_EQ(manager.finishedUploads().size(), 1);
    EXPECT_TRUE(manager.activeUploads().isEmpty());
}

TEST_F(UploadManagerTest, EmptyFileCommitsAtOnce) {
    UploadManager& manager = newManager();
    const QString id = upload(manager, makeFile(QStringLiteral("empty.txt"), 0));
    const auto r = manager.record(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, UploadStatus::Complete);
    EXPECT_EQ(r->totalChunks, 0);
    EXPECT_TRUE(partsPut().empty());
    EXPECT_EQ(requestsTo("/store/getMultiUploadUrls2"), 0);
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 1);
}

TEST_F(UploadManagerTest, ChunkPutsAreRetriedFourTimes) {
    struct Case {
        int failures;
        UploadStatus status;
        std::size_t puts;
    };
    const Case cases[] = {{4, UploadStatus::Complete, 5}, {5, UploadStatus::Failed, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        m_server->clearRequests();
        m_server->injectFault("/store/part/*", {.status = 500, .times = c.failures});
        UploadManager& manager = newManager();
        const QString id = upload(manager, makeFile(QStringLiteral("r%1.bin").arg(c.failures), 3000, char('a' + c.failures)));
        const auto r = manager.record(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(partsPut().size(), c.puts);
        if (c.status == UploadStatus::Failed) {
            EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("分片 0 上传失败"));
            EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 0);
            EXPECT_TRUE(r->uploadingChunks.isEmpty());
        }
        m_server->clearFaults();
    }
}

TEST_F(UploadManagerTest, PausingAbortsTheChunksInFlightAndContinuingSendsThemAgain) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("four.bin"), 3 * kChunk + 10);
    // The first three PUTs hang at the server until the test is done with them.
    m_server->injectFault("/store/part/*", {.delayMs = 30000, .times = 3});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("four.bin"), QFileInfo(path).size(), m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("four.bin"), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 3; }, 30000));
    const auto inFlight = manager.record(id)->uploadingChunks.values();

    manager.pauseUpload(id);
    auto paused = *manager.record(id);
    EXPECT_EQ(paused.status, UploadStatus::Paused);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.isEmpty(); }));
    paused = *manager.record(id);
    for (int index : inFlight) {
        EXPECT_FALSE(paused.pendingChunks.contains(index));
        EXPECT_FALSE(paused.completedChunks.contains(index));
    }
    await(std::move(road));
    EXPECT_EQ(manager.record(id)->status, UploadStatus::Paused) << "the run ends without changing the pause";

    m_server->clearFaults();
    m_server->clearRequests();
    await(manager.resumeUpload(id), 60000);
    const auto done = manager.record(id);
    EXPECT_EQ(done->status, UploadStatus::Complete) << done->errorMessage.value_or(QString()).toStdString();
    const auto again = asSet(partsPut());
    for (int index : inFlight)
        EXPECT_TRUE(again.count(index + 1)) << "chunk " << index << " sent again";
}

TEST_F(UploadManagerTest, RestoredRunningRecordSendsItsChunksInFlightAgainAfterPauseAndContinue) {
    const QString path = makeFile(QStringLiteral("restored.bin"), 2 * kChunk + 99);
    UploadRecord stored;
    {
        // A first client prepares the upload and is stopped while its chunks hang.
        UploadManager& first = newManager();
        m_server->injectFault("/store/part/*", {.delayMs = 30000});
        const QString id = await(first.createTask(path, QString(), -1));
        QCoro::Task<void> road = first.prepareAndUpload(path, id, QStringLiteral("restored.bin"),
                                                        QFileInfo(path).size(), m_uid, QStringLiteral("-1"),
                                                        QStringLiteral("restored.bin"), nullptr, nullptr);
        ASSERT_TRUE(waitUntil([&] { return first.record(id)->uploadingChunks.size() == 3; }, 30000));
        stored = *first.record(id);
        await(first.saveTasks());
        m_managers.clear();
        m_server->clearFaults();
    }
    // What the store holds after a client quit in the middle of the run. A chunk whose body had
    // fully arrived before the quit is the storage host's already (its answer was what hung).
    ASSERT_EQ(stored.uploadingChunks.size(), 3);
    const std::set<int> held = settledPartsOnDisk();
    SettingsStore* store = await(SettingsStore::open());
    await(store->set(settings::kUploadTasks, QStringList{uploadrecord::encode(stored)}));

    m_server->clearRequests();
    UploadManager& second = newManager();
    const auto restored = second.record(stored.id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, UploadStatus::Running);
    EXPECT_EQ(restored->uploadingChunks.values(), stored.uploadingChunks.values());
    EXPECT_TRUE(partsPut().empty()) << "nothing restarts at load";

    second.pauseUpload(stored.id);
    EXPECT_EQ(second.record(stored.id)->status, UploadStatus::Paused);
    await(second.resumeUpload(stored.id), 60000);
    const auto done = second.record(stored.id);
    EXPECT_EQ(done->status, UploadStatus::Complete) << done->errorMessage.value_or(QString()).toStdString();
    // Every chunk that was in flight and not held by the host is sent again, and only those.
    std::set<int> expected;
    for (int part : {1, 2, 3})
        if (!held.count(part))
            expected.insert(part);
    EXPECT_EQ(asSet(partsPut()), expected);
}

TEST_F(UploadManagerTest, ContentTheDriveKnowsFinishesWithoutAChunk) {
    UploadManager& manager = newManager();
    const QString first = makeFile(QStringLiteral("first.bin"), 5000, 'k');
    ASSERT_EQ(manager.record(upload(manager, first))->status, UploadStatus::Complete);

    m_server->clearRequests();
    const QString copy = makeFile(QStringLiteral("copy.bin"), 5000, 'k');
    const QString id = upload(manager, copy);
    EXPECT_FALSE(manager.record(id)) << "the record is removed, not shown as finished";
    EXPECT_EQ(manager.finishedUploads().size(), 1);
    EXPECT_TRUE(partsPut().empty());
    EXPECT_EQ(requestsTo("/store/initMultiUpload"), 0);
    EXPECT_EQ(driveRoot().size(), 2u);
}

TEST_F(UploadManagerTest, StorageHostFailuresFailTheRecordWithTheirText) {
    struct Case {
        const char* faultPath;
        DevServer::Fault fault;
        const char* message; // expected start of errorMessage
    };
    const Case cases[] = {
        {"/store/getMultiUploadUrls2", {.status = 500}, "获取分片地址失败: "},
        {"/store/commitMultiUploadFile", {.body = R"({"code":7,"msg":"合并出错"})"}, "Exception: 合并出错"},
        {"/store/commitMultiUploadFile", {.body = R"({"code":7})"}, "Exception: 提交合并失败"},
        {"/store/initMultiUpload", {.body = R"({"code":9})"}, "Exception: 初始化失败"},
        {"/store/initMultiUpload", {.status = 503}, "Exception: initMultiUpload 失败: "},
    };
    char seed = 'm';
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faultPath) + " " + c.message);
        m_server->injectFault(c.faultPath, c.fault);
        UploadManager& manager = newManager();
        const QString id = upload(manager, makeFile(QStringLiteral("f%1.bin").arg(seed), 2000, seed));
        ++seed;
        const auto r = manager.record(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, UploadStatus::Failed);
        EXPECT_TRUE(r->errorMessage.value_or(QString()).startsWith(QString::fromUtf8(c.message)))
            << r->errorMessage.value_or(QString()).toStdString();
        m_server->clearFaults();
    }
    EXPECT_TRUE(driveRoot().empty());
}

// Bytes that differ from the hashed ones, with size and modification time kept: only the
// storage host's check can tell, and the record must not show as finished.
TEST_F(UploadManagerTest, ContentRefusedAtCommitIsNeverShownFinished) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("swap.bin"), 6000, 'p');
    m_server->injectFault("/store/part/*", {.delayMs = 30000});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("swap.bin"), 6000, m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("swap.bin"), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 1; }, 30000));
    manager.pauseUpload(id);
    await(std::move(road));
    const QFileInfo before(path);
    const auto mtime = before.lastModified();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("XXXX");
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(QFileInfo(path).lastModified(), mtime);
    m_server->clearFaults();
    await(manager.resumeUpload(id), 30000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Failed);
    EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("Exception: 文件校验失败"));
    EXPECT_TRUE(manager.finishedUploads().isEmpty());
    EXPECT_TRUE(driveRoot().empty());
}

TEST_F(UploadManagerTest, AFileChangedAfterHashingIsNotSent) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("grow.bin"), 6000, 'q');
    m_server->injectFault("/store/part/*", {.delayMs = 30000});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("grow.bin"), 6000, m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("grow.bin"), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 1; }, 30000));
    manager.pauseUpload(id);
    await(std::move(road));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    m_server->clearFaults();
    m_server->clearRequests();
    await(manager.resumeUpload(id), 30000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Failed);
    EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("本地文件已被修改，请重新上传"));
    EXPECT_TRUE(partsPut().empty());
}

TEST_F(UploadManagerTest, UploadsBelongToTheAccountThatMadeThem) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("mine.bin"), 6000, 'r');
    m_server->injectFault("/store/part/*", {.delayMs = 30000});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("mine.bin"), 6000, m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("mine.bin"), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 1; }, 30000));

    manager.setAccount(QStringLiteral("someone-else"));
    await(std::move(road));
    EXPECT_TRUE(manager.activeUploads().isEmpty());
    ASSERT_TRUE(manager.record(id)) << "kept for its account";
    EXPECT_EQ(manager.record(id)->status, UploadStatus::Paused);
    m_server->clearFaults();
    m_server->clearRequests();
    await(manager.resumeUpload(id));
    EXPECT_TRUE(partsPut().empty()) << "not continued for another account";

    manager.setAccount(m_uid);
    ASSERT_EQ(manager.activeUploads().size(), 1);
    await(manager.resumeUpload(id), 30000);
    EXPECT_EQ(manager.record(id)->status, UploadStatus::Complete);

    // The owner is stored with the records: a manager made later keeps them apart too.
    UploadManager& later = newManager();
    later.setAccount(QStringLiteral("someone-else"));
    EXPECT_TRUE(later.finishedUploads().isEmpty());
    later.setAccount(m_uid);
    EXPECT_EQ(later.finishedUploads().size(), 1);
}

TEST_F(UploadManagerTest, SavingEncodesOnlyChangedRecords) {
    UploadManager& manager = newManager();
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << await(manager.createTask(makeFile(QStringLiteral("s%1.txt").arg(i), 10), QString(), -1));
    await(manager.saveTasks());
    const int afterCreate = manager.encodeCount();
    EXPECT_EQ(afterCreate, 3) << "each new record once";
    await(manager.saveTasks());
    EXPECT_EQ(manager.encodeCount(), afterCreate) << "nothing changed, nothing encoded";
    manager.removeTask(ids[1]);
    await(manager.saveTasks());
    EXPECT_EQ(manager.encodeCount(), afterCreate);

    SettingsStore* store = await(SettingsStore::open());
    const QStringList texts = store->value(settings::kUploadTasks);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(uploadrecord::decode(texts[0]).id, ids[0]);
    EXPECT_EQ(uploadrecord::decode(texts[1]).id, ids[2]);

    // A broken stored text comes back as the placeholder and is written in that form.
    await(store->set(settings::kUploadTasks, QStringList{texts[0], QStringLiteral("{")}));
    UploadManager& reloaded = newManager();
    ASSERT_EQ(reloaded.records().size(), 2);
    EXPECT_EQ(reloaded.records()[1].id, QStringLiteral("error"));
    await(reloaded.saveTasks());
    EXPECT_EQ(reloaded.encodeCount(), 1);
    const UploadRecord written = uploadrecord::decode(store->value(settings::kUploadTasks)[1]);
    EXPECT_EQ(written.id, QStringLiteral("error"));
    EXPECT_EQ(written.status, UploadStatus::Enqueued);
}

TEST_F(UploadManagerTest, RemovingAFailedRecordSendsNothing) {
    m_server->injectFault("/store/part/*", {.status = 500});
    UploadManager& manager = newManager();
    const QString id = upload(manager, makeFile(QStringLiteral("gone.bin"), 100, 'z'));
    ASSERT_EQ(manager.record(id)->status, UploadStatus::Failed);
    m_server->clearRequests();
    manager.removeTask(id);
    test::spin(50);
    EXPECT_FALSE(manager.record(id));
    EXPECT_TRUE(m_server->requests().empty());
}

} // namespace
} // namespace zelvo::test
