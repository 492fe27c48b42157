// The upload engine and preparation against the dev server: whole uploads, retries, pause and
// continue, restored records, content the drive knows, and the checks that keep a changed or
// damaged file from being reported as uploaded.
#include "UploadFixture.h"

#include "base/SettingsKeys.h"
#include "base/TaskPool.h"
#include "transfer/upload/FileHasher.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrlQuery>

#include <algorithm>
#include <set>

namespace zelvo::test {
namespace {

using dev::DevServer;

// Order and repeats are lost here, so a part sent twice looks like one sent once. Where a repeat
// matters, the tests also compare the size of partsPut().
std::set<int> asSet(const std::vector<int>& v) {
    return {v.begin(), v.end()};
}

// Adds nothing to the fixture; TEST_F takes the suite name from a class, so this gives these tests
// their own suite on the default server options.
class UploadManagerTest : public UploadFixture {};

TEST_F(UploadManagerTest, UploadsAFileWhoseBytesTheServerVerifies) {
    UploadManager& manager = newManager();
    // One full chunk and a tail of 4321 bytes, so the record must count two chunks, the second one
    // short.
    const QString path = makeFile(QStringLiteral("two.bin"), kChunk + 4321);
    const QString id = upload(manager, path);

    const auto r = manager.record(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(r->totalChunks, 2);
    EXPECT_EQ(r->uploadedBytes, r->totalBytes);
    EXPECT_DOUBLE_EQ(r->progress, 1.0);
    // Part numbers start at 1 while the record's chunk indexes start at 0, so chunks 0 and 1
    // arrive as parts 1 and 2. The tests below convert with index + 1.
    EXPECT_EQ(asSet(partsPut()), (std::set<int>{1, 2}));
    EXPECT_EQ(partsPut().size(), 2u) << "each chunk once";
    const auto files = driveRoot();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, kChunk + 4321);
    EXPECT_EQ(manager.finishedUploads().size(), 1);
    EXPECT_TRUE(manager.activeUploads().isEmpty());
}

// A file of 0 bytes has 0 chunks, so there is no address to fetch and no part to put. The commit
// must still be sent once, or the empty file would not reach the drive.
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

// One first send plus four retries makes at most five PUTs for a chunk. With 4 faults the fifth
// PUT gets through and the upload completes; with 5 the fifth fails as well, and the record fails
// without a sixth.
TEST_F(UploadManagerTest, ChunkPutsAreRetriedFourTimes) {
    struct Case {
        int failures;
        UploadStatus status;
        std::size_t puts;
    };
    const Case cases[] = {{4, UploadStatus::Complete, 5}, {5, UploadStatus::Failed, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // The PUT counts below are exact, so the requests of the case before must not be in the
        // log.
        m_server->clearRequests();
        m_server->injectFault("/store/part/*", {.status = 500, .times = c.failures});
        UploadManager& manager = newManager();
        // The fill byte follows the case, 'e' for 4 failures and 'f' for 5. With equal bytes the
        // second file would be content the drive already knows from the first, and it would finish
        // without a PUT.
        const QString id = upload(manager, makeFile(QStringLiteral("r%1.bin").arg(c.failures), 3000, char('a' + c.failures)));
        const auto r = manager.record(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(partsPut().size(), c.puts);
        if (c.status == UploadStatus::Failed) {
            // The text names the chunk by its index from 0, not by its part number, which would be
            // 1.
            EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("分片 0 上传失败"));
            EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 0);
            // A chunk that has used up its retries must leave the in-flight set, or the failed
            // record would still look as if it were sending.
            EXPECT_TRUE(r->uploadingChunks.isEmpty());
            // Tried again, it goes on in its session: no new file check, session or hashing.
            m_server->clearFaults();
            m_server->clearRequests();
            await(manager.resumeUpload(id), 30000);
            EXPECT_EQ(manager.record(id)->status, UploadStatus::Complete);
            EXPECT_EQ(requestsTo("/api/files/findFile"), 0);
            EXPECT_EQ(requestsTo("/store/initMultiUpload"), 0);
            // The earlier failures do not count against the new run: the chunk is sent afresh and,
            // with the fault gone, succeeds at the first PUT.
            EXPECT_EQ(partsPut().size(), 1u);
        }
        m_server->clearFaults();
    }
}

// A paused chunk ends up in none of the record's three sets: not uploading, not pending, not
// completed. Continuing therefore has to work out what is missing; going by pendingChunks alone
// would lose the aborted chunks.
TEST_F(UploadManagerTest, PausingAbortsTheChunksInFlightAndContinuingSendsThemAgain) {
    UploadManager& manager = newManager();
    // Four chunks, the last of 10 bytes. Three go out together, which leaves the fourth waiting.
    const QString path = makeFile(QStringLiteral("four.bin"), 3 * kChunk + 10);
    // The first three PUTs hang at the server until the test is done with them.
    m_server->injectFault("/store/part/*", {.delayMs = 30000, .times = 3});
    const QString id = await(manager.createTask(path, QString(), -1));
    // A QCoro task starts running when it is called, so the upload proceeds while the test waits
    // below. The task is kept instead of awaited at once, because the test has to act in the
    // middle of the run and await its end later.
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("four.bin"), QFileInfo(path).size(), m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("four.bin"), nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 3; }, 30000));
    // Taken before the pause, as the aborts empty uploadingChunks and the indexes could not be
    // read from the record afterwards.
    const auto inFlight = manager.record(id)->uploadingChunks.values();

    manager.pauseUpload(id);
    auto paused = *manager.record(id);
    // The status changes within pauseUpload itself, while the chunks leave uploadingChunks only as
    // their aborts come through. That is why the set is waited for and the status is not.
    EXPECT_EQ(paused.status, UploadStatus::Paused);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.isEmpty(); }));
    // Read again because the first copy dates from before the aborts were done and would still
    // show the old sets.
    paused = *manager.record(id);
    for (int index : inFlight) {
        EXPECT_FALSE(paused.pendingChunks.contains(index));
        EXPECT_FALSE(paused.completedChunks.contains(index));
    }
    // The run has to be over before resumeUpload starts another one for the same record.
    await(std::move(road));
    EXPECT_EQ(manager.record(id)->status, UploadStatus::Paused) << "the run ends without changing the pause";

    m_server->clearFaults();
    // The three hanging PUTs may already be in the log. Without clearing it, they would pass for
    // the chunks sent again.
    m_server->clearRequests();
    await(manager.resumeUpload(id), 60000);
    const auto done = manager.record(id);
    EXPECT_EQ(done->status, UploadStatus::Complete) << done->errorMessage.value_or(QString()).toStdString();
    const auto again = asSet(partsPut());
    // Membership is enough here: the fourth chunk is sent in this run or was sent before it, and
    // its part number is not checked.
    for (int index : inFlight)
        EXPECT_TRUE(again.count(index + 1)) << "chunk " << index << " sent again";
}

TEST_F(UploadManagerTest, RestoredRunningRecordContinuesByItselfSendingWhatTheHostMisses) {
    // Three chunks, the last of 99 bytes, so the whole file is in flight at once and nothing is
    // left pending.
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
        // A copy by value, made while three chunks are still recorded as uploading. Pausing or
        // tearing down the manager would change that state, and the manager is gone when the copy
        // is needed.
        stored = *first.record(id);
        await(first.saveTasks());
        m_managers.clear();
        m_server->clearFaults();
    }
    // What the store holds after a client was killed in the middle of the run. A chunk whose
    // body had fully arrived before is the storage host's already (its answer was what hung).
    ASSERT_EQ(stored.uploadingChunks.size(), 3);
    // How many bodies arrived before the stop differs from run to run, so the expected parts are
    // computed from what the host holds instead of being fixed.
    const std::set<int> held = settledPartsOnDisk();
    SettingsStore* store = await(SettingsStore::open());
    // Replaces whatever the orderly teardown saved with the copy from the middle of the run, which
    // is how the store looks after a kill.
    await(store->set(settings::kUploadTasks, QStringList{uploadrecord::encode(stored)}));

    m_server->clearRequests();
    // Before its owner signs in nothing runs, and nothing shows as running.
    UploadManager& second = newManager({}, false);
    ASSERT_TRUE(second.record(stored.id));
    EXPECT_EQ(second.record(stored.id)->status, UploadStatus::Paused);
    // Time for a wrongly started upload to reach the server; checking at once would pass even if
    // one were just beginning.
    test::spin(300);
    EXPECT_TRUE(partsPut().empty()) << "nothing restarts before the owner signs in";

    // Signing in is the trigger: resumeUpload is not called, so the record has to start on its
    // own.
    second.setAccount(m_uid);
    ASSERT_TRUE(waitUntil([&] { return second.record(stored.id)->status == UploadStatus::Complete; }, 60000))
        << second.record(stored.id)->errorMessage.value_or(QString()).toStdString();
    // Every chunk that was in flight and not held by the host is sent again, and only those.
    std::set<int> expected;
    // If the host holds part 2, for example, the expected set is {1, 3}. If it holds all three,
    // the set is empty and the run has nothing to send before the commit.
    for (int part : {1, 2, 3})
        if (!held.count(part))
            expected.insert(part);
    EXPECT_EQ(asSet(partsPut()), expected);
    // The sets can be equal even when a part went out twice; the count rules that out.
    EXPECT_EQ(partsPut().size(), expected.size());
    EXPECT_TRUE(onDrive(path));
}

// A chunk can reach the host after the last save that recorded it as waiting (the client was
// killed between starting its send and the next save). The next run asks the host first and does
// not send it again.
TEST_F(UploadManagerTest, AChunkTheHostHoldsIsNotSentAgainThoughRecordedAsWaiting) {
    // Four chunks, the last of 9 bytes: with three in flight, one stays recorded as waiting, which
    // is the state this test needs.
    const QString path = makeFile(QStringLiteral("waited.bin"), 3 * kChunk + 9, 'w');
    UploadRecord stored;
    {
        UploadManager& first = newManager();
        m_server->injectFault("/store/part/*", {.delayMs = 30000});
        const QString id = await(first.createTask(path, QString(), -1));
        QCoro::Task<void> road = first.prepareAndUpload(path, id, QStringLiteral("waited.bin"), QFileInfo(path).size(),
                                                        m_uid, QStringLiteral("-1"), QStringLiteral("waited.bin"),
                                                        nullptr, nullptr);
        // Both sizes are required. Three chunks in flight alone would not show that the fourth is
        // recorded as pending, and its index is read from the record below.
        ASSERT_TRUE(waitUntil(
            [&] { return first.record(id)->uploadingChunks.size() == 3 && first.record(id)->pendingChunks.size() == 1; },
            60000));
        stored = *first.record(id);
        await(first.saveTasks());
        m_managers.clear();
        m_server->clearFaults();
    }
    // The waiting chunk arrives whole at the host, as if its send had started just before the kill.
    const int waiting = stored.pendingChunks.values().first();
    StorageClient sender;
    // Chunks lie end to end, so the offset is the index times the chunk size. Index 3 starts at 3
    // * kChunk.
    const qint64 start = qint64(waiting) * kChunk;
    // Sent past the manager, so the record still lists the chunk as pending. The length is cut at
    // the end of the file: for index 3, totalBytes - start is 9, which is less than kChunk.
    await(sender.putFileRange(QUrl(stored.chunkUrls.value(waiting)), path, start,
                              std::min(kChunk, stored.totalBytes - start),
                              {{"Content-Type", "application/octet-stream"}}),
          30000);
    // Guards the premise. If the part had not been stored, the upload would rightly send it and
    // the check at the end would say nothing about asking the host.
    ASSERT_TRUE(partsOnDisk().count(waiting + 1));
    SettingsStore* store = await(SettingsStore::open());
    await(store->set(settings::kUploadTasks, QStringList{uploadrecord::encode(stored)}));

    m_server->clearRequests();
    // Made with the default arguments the manager is signed in, so the stored upload continues
    // without a further call.
    UploadManager& second = newManager();
    ASSERT_TRUE(waitUntil([&] { return second.record(stored.id)->status == UploadStatus::Complete; }, 60000))
        << second.record(stored.id)->errorMessage.value_or(QString()).toStdString();
    // Nothing is required of the three chunks that were in flight: whether they are sent again
    // depends on how much of them the host received.
    EXPECT_FALSE(asSet(partsPut()).count(waiting + 1)) << "part " << waiting + 1 << " was held by the host";
    EXPECT_TRUE(onDrive(path));
}

// After a restart, uploads that were running or waiting continue by themselves once their owner
// is signed in; one the user paused stays paused.
TEST_F(UploadManagerTest, AfterQuittingRunningAndWaitingUploadsContinueAndPausedOnesStay) {
    // Different fill bytes keep the three contents apart, so none of them finishes as content the
    // drive knows. The extra 7 bytes give this file two chunks.
    const QString running = makeFile(QStringLiteral("running.bin"), kChunk + 7, 'R');
    const QString waiting = makeFile(QStringLiteral("waiting.bin"), 3000, 'W');
    const QString paused = makeFile(QStringLiteral("paused.bin"), 4000, 'P');
    QString runningId, waitingId, pausedId;
    {
        UploadManager& first = newManager();
        m_server->injectFault("/store/part/*", {.delayMs = 30000});
        // One slot shared by two uploads: the first to take it runs and the other has to queue.
        // The paused upload is given no pool, so it does not use the slot.
        auto pool = std::make_shared<TaskPool>(1);
        pausedId = await(first.createTask(paused, QString(), -1));
        QCoro::Task<void> pausedRoad = first.prepareAndUpload(paused, pausedId, QStringLiteral("paused.bin"), 4000,
                                                              m_uid, QStringLiteral("-1"), QStringLiteral("paused.bin"),
                                                              nullptr, nullptr);
        // Pausing waits for a chunk in flight, so that a run under way is paused and not one still
        // being prepared.
        ASSERT_TRUE(waitUntil([&] { return first.record(pausedId)->uploadingChunks.size() == 1; }, 30000));
        first.pauseUpload(pausedId);
        await(std::move(pausedRoad));

        runningId = await(first.createTask(running, QString(), -1));
        waitingId = await(first.createTask(waiting, QString(), -1));
        // Started before the waiting upload, so this one takes the single slot. Changing the order
        // of the two calls would swap their roles.
        QCoro::Task<void> runningRoad =
            first.prepareAndUpload(running, runningId, QStringLiteral("running.bin"), kChunk + 7, m_uid,
                                   QStringLiteral("-1"), QStringLiteral("running.bin"), pool, nullptr);
        QCoro::Task<void> waitingRoad =
            first.prepareAndUpload(waiting, waitingId, QStringLiteral("waiting.bin"), 3000, m_uid,
                                   QStringLiteral("-1"), QStringLiteral("waiting.bin"), pool, nullptr);
        ASSERT_TRUE(waitUntil([&] { return first.record(runningId)->uploadingChunks.size() == 2; }, 30000));
        // The slot is held by chunks that hang, so the second upload cannot have got further than
        // the queue.
        EXPECT_EQ(first.record(waitingId)->status, UploadStatus::Enqueued);
        // Called before the managers are destroyed, as when the program quits. What it leaves in
        // the store is what the second manager reads.
        first.shutdown();
        m_managers.clear();
        m_server->clearFaults();
    }
    m_server->clearRequests();

    UploadManager& second = newManager({}, false);
    // Covers the paused, the running and the waiting record alike, since they are all read from
    // the same stored list.
    for (const auto& r : second.records())
        EXPECT_NE(r.status, UploadStatus::Running) << "nothing runs before its owner signs in";
    second.setAccount(m_uid);
    ASSERT_TRUE(waitUntil(
        [&] {
            return second.record(runningId)->status == UploadStatus::Complete &&
                   second.record(waitingId)->status == UploadStatus::Complete;
        },
        60000))
        << second.record(runningId)->errorMessage.value_or(QString()).toStdString() << " / "
        << second.record(waitingId)->errorMessage.value_or(QString()).toStdString();
    // Checked after the other two have completed, so a paused upload that wrongly continued has
    // had that time to show it.
    EXPECT_EQ(second.record(pausedId)->status, UploadStatus::Paused);
    EXPECT_TRUE(onDrive(running));
    EXPECT_TRUE(onDrive(waiting));
    EXPECT_FALSE(onDrive(paused));
}

// The second file has the same 5000 bytes under another name. It must appear on the drive beside
// the first although no session was opened and no part was sent.
TEST_F(UploadManagerTest, ContentTheDriveKnowsFinishesWithoutAChunk) {
    UploadManager& manager = newManager();
    const QString first = makeFile(QStringLiteral("first.bin"), 5000, 'k');
    // The first upload has to be complete before the second starts, or the drive would not know
    // the content yet.
    ASSERT_EQ(manager.record(upload(manager, first))->status, UploadStatus::Complete);

    m_server->clearRequests();
    const QString copy = makeFile(QStringLiteral("copy.bin"), 5000, 'k');
    const QString id = upload(manager, copy);
    EXPECT_FALSE(manager.record(id)) << "the record is removed, not shown as finished";
    // The one finished upload is the first file; the copy leaves no entry.
    EXPECT_EQ(manager.finishedUploads().size(), 1);
    EXPECT_TRUE(partsPut().empty());
    EXPECT_EQ(requestsTo("/store/initMultiUpload"), 0);
    // Both names are filed, so the quick way still adds the second file and does not merely skip
    // it.
    EXPECT_EQ(driveRoot().size(), 2u);
}

TEST_F(UploadManagerTest, StorageHostFailuresFailTheRecordWithTheirText) {
    struct Case {
        const char* faultPath;
        DevServer::Fault fault;
        const char* message; // expected start of errorMessage
    };
    // A msg in the answer is shown after the step's own text, as in "提交合并失败: 合并出错"; without one,
    // the step's text has to do. An HTTP error names the call and the status. The match is on the
    // start only, as in the first case the text goes on after the colon.
    const Case cases[] = {
        {"/store/getMultiUploadUrls2", {.status = 500}, "获取分片地址失败: "},
        {"/store/commitMultiUploadFile", {.body = R"({"code":7,"msg":"合并出错"})"}, "提交合并失败: 合并出错"},
        {"/store/commitMultiUploadFile", {.body = R"({"code":7})"}, "提交合并失败"},
        {"/store/initMultiUpload", {.body = R"({"code":9})"}, "初始化失败"},
        {"/store/initMultiUpload", {.status = 503}, "initMultiUpload 失败: 服务器错误 (HTTP 503)"},
    };
    // Counted up for each case, from 'm' to 'q', so that names and contents differ and no case
    // meets the file of another.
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
        // The text is shown to the user, so the name of an exception type must not slip into it.
        EXPECT_FALSE(r->errorMessage.value_or(QString()).contains(QStringLiteral("Exception")));
        m_server->clearFaults();
    }
    // Holds over all the cases together, including those that fail as late as the commit.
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
    // A chunk in flight means hashing is done: the digests now describe the old bytes, and the
    // change below comes after them.
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 1; }, 30000));
    manager.pauseUpload(id);
    await(std::move(road));
    const QFileInfo before(path);
    // Read before the write, which would move it. It is put back afterwards so that the file looks
    // untouched.
    const auto mtime = before.lastModified();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Four bytes replaced in place at offset 100, so the size stays 6000.
        file.seek(100);
        file.write("XXXX");
    }
    {
        // Opened a second time on purpose. QFile may hold the write back until the file closes,
        // and that late write would move the time again if it were set on the first handle.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    // If the file system had not kept the time exactly, the local check would catch the change and
    // the host's check would not be reached.
    ASSERT_EQ(QFileInfo(path).lastModified(), mtime);
    m_server->clearFaults();
    await(manager.resumeUpload(id), 30000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Failed);
    // The error comes from the commit, so the chunk was sent and accepted and the host compared
    // the digest only at the end.
    EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("提交合并失败: 文件校验失败"));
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
        // Appending 4 bytes takes the size from 6000 to 6004, which the local check can see
        // without reading the contents.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    m_server->clearFaults();
    // The PUT that was hanging may be in the log already; the check below is about the continued
    // run only.
    m_server->clearRequests();
    await(manager.resumeUpload(id), 30000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Failed);
    EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("本地文件已被修改，请重新上传"));
    // The file is checked before the first chunk goes out, so no bytes of the changed file reach
    // the host.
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

    // Changing the account in the middle of a run stops it like a pause: the chunk is dropped, the
    // task returns and the record stays.
    manager.setAccount(QStringLiteral("someone-else"));
    await(std::move(road));
    // The lists show the signed-in account's uploads, while record() finds one by id whoever owns
    // it.
    EXPECT_TRUE(manager.activeUploads().isEmpty());
    ASSERT_TRUE(manager.record(id)) << "kept for its account";
    EXPECT_EQ(manager.record(id)->status, UploadStatus::Paused);
    m_server->clearFaults();
    m_server->clearRequests();
    // Knowing the id is not enough: the call returns without sending anything.
    await(manager.resumeUpload(id));
    EXPECT_TRUE(partsPut().empty()) << "not continued for another account";

    // Held, not failed: it continues by itself when its account signs in again.
    manager.setAccount(m_uid);
    // The upload is back in the list as soon as setAccount returns; its completion needs the event
    // loop and is waited for.
    ASSERT_EQ(manager.activeUploads().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->status == UploadStatus::Complete; }, 30000));

    // The owner is stored with the records: a manager made later keeps them apart too.
    UploadManager& later = newManager();
    // The manager starts out signed in as the owner, so the account is switched away first and
    // then back.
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
    // The count is kept and compared with later ones, as the saves below must add nothing to it.
    const int afterCreate = manager.encodeCount();
    EXPECT_EQ(afterCreate, 3) << "each new record once";
    await(manager.saveTasks());
    EXPECT_EQ(manager.encodeCount(), afterCreate) << "nothing changed, nothing encoded";
    manager.removeTask(ids[1]);
    await(manager.saveTasks());
    // The removed record's text is dropped from the list and the two left keep the texts they had,
    // so a removal needs no encoding.
    EXPECT_EQ(manager.encodeCount(), afterCreate);

    SettingsStore* store = await(SettingsStore::open());
    const QStringList texts = store->value(settings::kUploadTasks);
    // Three made and one removed. The middle one was chosen so that the order of the remaining two
    // is checked as well.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(uploadrecord::decode(texts[0]).id, ids[0]);
    EXPECT_EQ(uploadrecord::decode(texts[1]).id, ids[2]);

    // A broken stored text comes back as the placeholder and is written in that form.
    UploadRecord finished = uploadrecord::decode(texts[0]);
    // A waiting record would continue once the manager is signed in, and its changes would be
    // encoded too. A finished one stays as it is, which leaves the broken text as the one thing to
    // encode.
    finished.status = UploadStatus::Complete;
    await(store->set(settings::kUploadTasks, QStringList{uploadrecord::encode(finished), QStringLiteral("{")}));
    UploadManager& reloaded = newManager();
    ASSERT_EQ(reloaded.records().size(), 2);
    EXPECT_EQ(reloaded.records()[1].id, QStringLiteral("error"));
    await(reloaded.saveTasks());
    // The intact record keeps its stored text, so the placeholder accounts for the single
    // encoding.
    EXPECT_EQ(reloaded.encodeCount(), 1);
    // Index 1: the placeholder is written at the position of the text it replaces.
    const UploadRecord written = uploadrecord::decode(store->value(settings::kUploadTasks)[1]);
    EXPECT_EQ(written.id, QStringLiteral("error"));
    EXPECT_EQ(written.status, UploadStatus::Enqueued);
}

TEST_F(UploadManagerTest, RemovingAFailedRecordSendsNothing) {
    m_server->injectFault("/store/part/*", {.status = 500});
    UploadManager& manager = newManager();
    const QString id = upload(manager, makeFile(QStringLiteral("gone.bin"), 100, 'z'));
    // The upload has to fail first, so that its session at the host was opened and is left
    // unfinished when the record is removed.
    ASSERT_EQ(manager.record(id)->status, UploadStatus::Failed);
    m_server->clearRequests();
    manager.removeTask(id);
    // Lets a request started by the removal arrive; the log is then checked for requests to any
    // path.
    test::spin(50);
    EXPECT_FALSE(manager.record(id));
    EXPECT_TRUE(m_server->requests().empty());
}

// Records of one name made in the same millisecond once shared an id (a removal removed both);
// stored lists that still hold such a pair are told apart when read.
TEST_F(UploadManagerTest, StoredRecordsSharingAnIdAreToldApart) {
    UploadRecord a;
    a.id = QStringLiteral("upload_1700000000000_same.txt");
    a.fileName = QStringLiteral("same.txt");
    a.filePath = m_temp.filePath(QStringLiteral("a/same.txt"));
    // Finished, so the manager has no reason to run either record, and neither file has to exist.
    a.status = UploadStatus::Complete;
    a.createTime = a.updatedTime = QDateTime::currentDateTime();
    // Copied whole, id included; the path changed on the next line is what tells the two apart.
    UploadRecord b = a;
    b.filePath = m_temp.filePath(QStringLiteral("b/same.txt"));
    SettingsStore* store = await(SettingsStore::open());
    await(store->set(settings::kUploadTasks, QStringList{uploadrecord::encode(a), uploadrecord::encode(b)}));

    UploadManager& manager = newManager();
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].id, a.id) << "the first keeps its id";
    EXPECT_NE(records[1].id, a.id);
    EXPECT_EQ(records[1].filePath, b.filePath);
    // Uses the new id. If both still answered to one id, this call would take both records away.
    manager.removeTask(records[1].id);
    ASSERT_EQ(manager.records().size(), 1);
    EXPECT_EQ(manager.records()[0].filePath, a.filePath) << "removing one leaves the other";
}

TEST_F(UploadManagerTest, CommitAnsweredIncompleteAsksWhatIsMissingAndCompletes) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("incomplete.bin"), kChunk + 77, 'i');
    // The fault holds for one commit, so the second reaches the real handler. That one verifies
    // the parts and files the upload.
    m_server->injectFault("/store/commitMultiUploadFile", {.body = R"({"code":4,"msg":"分片不完整"})", .times = 1});
    const QString id = upload(manager, path);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 2);
    // Once for the addresses at the start and once more after the refused commit. A lower bound is
    // used, as further fetches would do no harm.
    EXPECT_GE(requestsTo("/store/getMultiUploadUrls2"), 2) << "the host was asked which parts it misses";
    EXPECT_TRUE(onDrive(path));
}

// The file changes while its last chunk is on its way: the host got the old bytes, which match
// the digest, but the user's file is no longer what would be filed.
TEST_F(UploadManagerTest, AFileChangedDuringItsLastChunkIsNotCommitted) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("late.bin"), 6000, 'l');
    // The late answer opens a gap of 1.5 s between the arrival of the chunk and the end of the
    // run, in which the file is changed.
    m_server->injectFault("/store/part/*", {.delayMs = 1500, .times = 1});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("late.bin"), 6000, m_uid,
                                                      QStringLiteral("-1"), QStringLiteral("late.bin"), nullptr, nullptr);
    // The server logs a PUT once its body has arrived whole; its answer is what is delayed.
    ASSERT_TRUE(waitUntil([&] { return !partsPut().empty(); }, 30000));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(10);
        // Seven bytes overwritten in place keep the size at 6000, so the change shows in the
        // modification time and not in the size.
        file.write("changed");
    }
    await(std::move(road), 30000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Failed);
    EXPECT_EQ(r->errorMessage.value_or(QString()), QStringLiteral("本地文件已被修改，请重新上传"));
    // Stopped before the commit, which the host would have accepted, since the bytes it holds
    // match the digest.
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 0);
    EXPECT_TRUE(driveRoot().empty());
}

TEST_F(UploadManagerTest, AnAddressRefusedByTheHostIsFetchedAgain) {
    UploadManager& manager = newManager();
    const QString path = makeFile(QStringLiteral("refused.bin"), kChunk + 5, 'f');
    m_server->injectFault("/store/part/*", {.status = 403, .times = 1});
    const QString id = upload(manager, path);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    // Two chunks and one repeat make 3 PUTs. A repeat to the same address would give the same
    // count, so the fetches are checked as well.
    EXPECT_EQ(partsPut().size(), 3u) << "the refused chunk once more, with a fresh address";
    EXPECT_GE(requestsTo("/store/getMultiUploadUrls2"), 2);
    EXPECT_TRUE(onDrive(path));
}

// The host dropped the session (it expired during a long pause, say): the upload is opened anew
// from the kept digests instead of failing for good.
TEST_F(UploadManagerTest, ASessionTheHostDroppedIsOpenedAgain) {
    // The loss can show at two points: when addresses are asked for, before a chunk is sent, and
    // at the commit, after the parts have gone out. Both must lead to a new session.
    const char* paths[] = {"/store/getMultiUploadUrls2", "/store/commitMultiUploadFile"};
    char seed = 'A';
    for (const char* faultPath : paths) {
        SCOPED_TRACE(faultPath);
        // The counts below are exact, so each case starts from an empty log.
        m_server->clearRequests();
        m_server->injectFault(faultPath, {.body = R"({"code":3,"msg":"上传会话不存在"})", .times = 1});
        UploadManager& manager = newManager();
        // A new fill byte for the second case: with the first file's bytes the drive would know
        // the content and no session would be opened at all.
        const QString path = makeFile(QStringLiteral("dropped%1.bin").arg(seed), kChunk + 3, seed);
        ++seed;
        const QString id = upload(manager, path);
        const auto r = manager.record(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
        // Once for the first opening and once for the second. Opening anew goes back to the file
        // check, so content that became known meanwhile need not be sent.
        EXPECT_EQ(requestsTo("/api/files/findFile"), 2);
        EXPECT_EQ(requestsTo("/store/initMultiUpload"), 2);
        EXPECT_TRUE(onDrive(path));
        m_server->clearFaults();
    }
}

// Quitting while a large file is hashed: the hashing stops at once, and the upload continues
// after the next start.
TEST_F(UploadManagerTest, ShutdownCancelsHashingPromptly) {
    const QString path = m_temp.filePath(QStringLiteral("huge.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The LL makes the product 64 bits wide; 20 GiB does not fit in a 32-bit int.
        ASSERT_TRUE(file.resize(20LL * 1024 * 1024 * 1024)); // sparse: reads as zeros
    }
    QString id;
    {
        UploadManager& manager = newManager();
        id = await(manager.createTask(path, QString(), -1));
        QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("huge.bin"), QFileInfo(path).size(),
                                                          m_uid, QStringLiteral("-1"), QStringLiteral("huge.bin"),
                                                          nullptr, nullptr);
        // Progress above zero shows that the job is reading. Shutting down before that would not
        // test cancelling a hash under way.
        ASSERT_TRUE(waitUntil([&] { return manager.record(id)->md5Progress > 0; }, 60000));
        ASSERT_EQ(filehash::runningJobs(), 1);

        QElapsedTimer clock;
        // Started before the shutdown, so a shutdown or destructor that blocked until the hash was
        // finished would count against the limit too.
        clock.start();
        manager.shutdown();
        m_managers.clear();
        // Reading 20 GiB takes far longer than this on any machine: the job can only have ended
        // this soon by being cancelled.
        EXPECT_TRUE(waitUntil([] { return filehash::runningJobs() == 0; }, 2000));
        // Tighter than the wait above, which allows 2 s after the managers are gone: here
        // shutdown, destruction and the end of the job share the 2 s.
        EXPECT_LT(clock.elapsed(), 2000);
    }
    SettingsStore* store = await(SettingsStore::open());
    const QStringList texts = store->value(settings::kUploadTasks);
    // Read from the store and not from a manager, as this is what the next start will find.
    ASSERT_EQ(texts.size(), 1);
    const UploadRecord stored = uploadrecord::decode(texts[0]);
    EXPECT_EQ(stored.status, UploadStatus::Enqueued) << "waits to be prepared again, not failed";
    EXPECT_LT(stored.md5Progress, 1.0);
    // A cancelled hash leaves no digest behind. One computed from part of the file would be taken
    // for the digest of the whole.
    EXPECT_FALSE(stored.fileMd5);
}

// The storage host hands out addresses that work for 2 s; chunks wait 1.5 s for their answers.
class UploadAddressExpiryTest : public UploadFixture {
protected:
    // The fixture gets its server options through this virtual, so the short lifetime holds for
    // this suite and leaves the other tests on the defaults.
    dev::DevServerOptions serverOptions() const override {
        dev::DevServerOptions options;
        options.uploadUrlLifetime = std::chrono::seconds(2);
        return options;
    }
};

TEST_F(UploadAddressExpiryTest, ExpiredAddressesAreFetchedAgainDuringARun) {
    // One chunk at a time: the third starts about 3 s after the first addresses were fetched.
    UploadManager& manager = newManager([](UploadManager::Options& o) { o.chunksInFlight = 1; });
    // Four chunks at 1.5 s each start at about 0, 1.5, 3 and 4.5 s. Addresses fetched at the start
    // end at 2 s, so the last two chunks need newer ones.
    const QString path = makeFile(QStringLiteral("slow.bin"), 3 * kChunk + 11, 's');
    m_server->injectFault("/store/part/*", {.delayMs = 1500});
    // The delays alone take about 6 s in this run, so the wait is given a generous limit.
    const QString id = upload(manager, path, 120000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    // The first fetch and at least one renewal. How many renewals there are depends on timing, so
    // no exact number is asked for.
    EXPECT_GE(requestsTo("/store/getMultiUploadUrls2"), 2);
    EXPECT_TRUE(onDrive(path));
}

TEST_F(UploadAddressExpiryTest, APausedUploadContinuedAfterItsAddressesExpiredCompletes) {
    UploadManager& manager = newManager();
    // Four chunks: three on their way when paused, the fourth waiting with its address.
    const QString path = makeFile(QStringLiteral("later.bin"), 3 * kChunk + 13, 'x');
    m_server->injectFault("/store/part/*", {.delayMs = 30000});
    const QString id = await(manager.createTask(path, QString(), -1));
    QCoro::Task<void> road = manager.prepareAndUpload(path, id, QStringLiteral("later.bin"), QFileInfo(path).size(),
                                                      m_uid, QStringLiteral("-1"), QStringLiteral("later.bin"),
                                                      nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager.record(id)->uploadingChunks.size() == 3; }, 60000));
    manager.pauseUpload(id);
    await(std::move(road));
    const auto paused = manager.record(id);
    // Makes sure that a chunk with a kept address exists; the expiry is read from that address.
    ASSERT_EQ(paused->pendingChunks.size(), 1);
    const QUrl address(paused->chunkUrls.value(paused->pendingChunks.values().first()));
    // Seconds since the epoch, taken from the address itself, so the wait does not depend on when
    // the address was handed out.
    const qint64 expires = QUrlQuery(address).queryItemValue(QStringLiteral("expires")).toLongLong();
    // A missing or unreadable value converts to 0. The wait below would then end at once and the
    // upload would continue with an address that still works.
    ASSERT_GT(expires, 0);
    // Until the host refuses the kept address.
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > expires + 1; }, 10000));

    m_server->clearFaults();
    // The record still carries the expired addresses, so the run has to fetch new ones for the
    // waiting chunk as well as for those aborted by the pause.
    await(manager.resumeUpload(id), 60000);
    const auto r = manager.record(id);
    EXPECT_EQ(r->status, UploadStatus::Complete) << r->errorMessage.value_or(QString()).toStdString();
    EXPECT_TRUE(onDrive(path));
}

} // namespace
} // namespace zelvo::test
