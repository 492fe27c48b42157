// One upload task's steps, the per-account lists that hold the tasks, and the stored form a
// manager reads and writes back through them.
#include "transfer/upload/UploadTask.h"
#include "transfer/upload/AccountUploadLists.h"
#include "transfer/upload/UploadManager.h"

#include "TestSupport.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace zelvo {
namespace {

using S = UploadStatus;

// A record with a session, digests, chunks on their way and an error, so that a step that
// changes more than it should shows in a comparison.
UploadRecord uploadRecordIn(UploadStatus status,
                            const QString& id = QStringLiteral("upload_1700000000000_a.bin")) {
    UploadRecord r;
    r.id = id;
    r.filePath = QStringLiteral("/home/u/a.bin");
    r.fileName = QStringLiteral("a.bin");
    r.totalBytes = 30;
    r.storageHost = QStringLiteral("http://127.0.0.1:1/store");
    r.uploadId = QStringLiteral("u-1");
    r.encryptedFileName = QStringLiteral("e-1");
    r.totalChunks = 3;
    r.chunkSize = 10;
    r.status = status;
    r.progress = 1.0 / 3;
    r.uploadedBytes = 10;
    r.speed = 5;
    r.fileMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    r.errorMessage = QStringLiteral("earlier");
    r.completedChunks.insert(0);
    r.uploadingChunks.insert(1);
    r.pendingChunks.insert(2);
    r.chunkUrls = {{1, QStringLiteral("/put/1")}, {2, QStringLiteral("/put/2")}};
    r.createTime = r.updatedTime = QDateTime::fromMSecsSinceEpoch(1700000000000);
    return r;
}

std::shared_ptr<UploadTask> uploadTaskOwnedBy(const QString& id, const QString& owner) {
    auto task = std::make_shared<UploadTask>(uploadRecordIn(S::Paused, id));
    if (!owner.isEmpty())
        task->keepSide().owner = owner;
    return task;
}

QStringList uploadIdsOf(const QList<std::shared_ptr<UploadTask>>& tasks) {
    QStringList ids;
    for (const auto& task : tasks)
        ids << task->id();
    return ids;
}

TEST(UploadTaskTest, StepsThatDoNotFitTheStatusAreRefusedAndChangeNothing) {
    const struct {
        UploadStatus from;
        UploadStatus to;
        bool allowed;
    } cases[] = {
        // A waiting upload is prepared and runs, or ends without running: the host knew the
        // content, the preparation failed, the user removed it. It is never paused.
        {S::Enqueued, S::Running, true},
        {S::Enqueued, S::Complete, true},
        {S::Enqueued, S::Failed, true},
        {S::Enqueued, S::Canceled, true},
        {S::Enqueued, S::Paused, false},
        // A run is paused, ends, or starts over when the host dropped its session.
        {S::Running, S::Paused, true},
        {S::Running, S::Complete, true},
        {S::Running, S::Failed, true},
        {S::Running, S::Enqueued, true},
        {S::Running, S::Canceled, true},
        // A paused upload continues, is prepared again, or ends with a commit already on its way.
        {S::Paused, S::Running, true},
        {S::Paused, S::Enqueued, true},
        {S::Paused, S::Complete, true},
        {S::Paused, S::Failed, true},
        // A failed one is tried again, in its session or from a new preparation; it is never
        // complete without a run that the host committed.
        {S::Failed, S::Running, true},
        {S::Failed, S::Enqueued, true},
        {S::Failed, S::Canceled, true},
        {S::Failed, S::Complete, false},
        {S::Failed, S::Paused, false},
        // The ends are final.
        {S::Complete, S::Running, false},
        {S::Complete, S::Failed, false},
        {S::Complete, S::Enqueued, false},
        {S::Complete, S::Canceled, false},
        {S::Canceled, S::Running, false},
        {S::Canceled, S::Complete, false},
        {S::Canceled, S::Failed, false},
        // Staying where it is is no step.
        {S::Complete, S::Complete, true},
        {S::Failed, S::Failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(UploadTask::statusName(c.from)) + " -> " + UploadTask::statusName(c.to));
        EXPECT_EQ(UploadTask::allowed(c.from, c.to), c.allowed);
        UploadTask task(uploadRecordIn(c.from));
        const UploadRecord before = task.record();
        test::LogCapture log;
        EXPECT_EQ(task.moveTo(c.to), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(task.record(), before);
            EXPECT_EQ(log.count(before.id), 1) << "a refusal is logged once, with the record's id";
            continue;
        }
        EXPECT_EQ(task.status(), c.to);
        EXPECT_EQ(log.count(before.id), 0);
    }
}

// The named steps go through the same table: a refused one leaves every field as it was.
TEST(UploadTaskTest, NamedStepsThatDoNotFitChangeNoField) {
    const struct {
        const char* step;
        UploadStatus from;
        std::function<bool(UploadTask&)> apply;
    } cases[] = {
        {"start", S::Complete, [](UploadTask& t) { return t.start(); }},
        {"pause", S::Enqueued, [](UploadTask& t) { return t.pause(); }},
        {"fail", S::Complete, [](UploadTask& t) { return t.fail(QStringLiteral("late")); }},
        {"complete", S::Failed, [](UploadTask& t) { return t.complete(QDateTime::currentDateTime()); }},
        {"cancel", S::Complete, [](UploadTask& t) { return t.cancel(); }},
        {"requeue", S::Canceled, [](UploadTask& t) { return t.requeue(); }},
        {"reopen", S::Complete, [](UploadTask& t) { return t.reopen(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        UploadTask task(uploadRecordIn(c.from));
        task.addressAges().insert(2, {100, 1000});
        const UploadRecord before = task.record();
        EXPECT_FALSE(c.apply(task));
        EXPECT_EQ(task.record(), before);
        EXPECT_EQ(task.addressAges().size(), 1);
    }
}

TEST(UploadTaskTest, ASessionOpenedAnewKeepsTheDigestsAndDropsEverythingOfTheOldSession) {
    UploadTask task(uploadRecordIn(S::Running));
    task.addressAges().insert(2, {100, 1000});
    ASSERT_TRUE(task.reopen());
    const UploadRecord& r = task.record();
    EXPECT_EQ(r.status, S::Enqueued);
    EXPECT_EQ(r.fileMd5, uploadRecordIn(S::Running).fileMd5) << "not hashed again";
    EXPECT_TRUE(r.uploadId.isEmpty());
    EXPECT_TRUE(r.storageHost.isEmpty());
    EXPECT_TRUE(r.pendingChunks.isEmpty() && r.uploadingChunks.isEmpty() && r.completedChunks.isEmpty());
    EXPECT_TRUE(r.chunkUrls.isEmpty());
    EXPECT_EQ(r.uploadedBytes, 0);
    EXPECT_FALSE(r.errorMessage);
    EXPECT_TRUE(task.addressAges().isEmpty()) << "the old session's addresses are not used";
}

TEST(UploadTaskTest, AStoredTextIsWrittenBackAsReadUntilTheRecordChanges) {
    // Spaces the encoder does not write: what comes back must be the text itself, not a new encoding.
    const QString text = uploadrecord::encode(uploadRecordIn(S::Paused))
                             .replace(QStringLiteral(",\""), QStringLiteral(", \""));
    UploadTask task = UploadTask::fromStoredText(text);
    ASSERT_EQ(task.id(), uploadRecordIn(S::Paused).id);
    bool encoded = true;
    EXPECT_EQ(task.storedText(&encoded), text);
    EXPECT_FALSE(encoded);
    task.fields().speed = 0;
    task.touch(1);
    EXPECT_EQ(task.storedText(&encoded), uploadrecord::encode(task.record()));
    EXPECT_TRUE(encoded);

    UploadTask broken = UploadTask::fromStoredText(QStringLiteral("{"));
    EXPECT_TRUE(broken.placeholder());
    EXPECT_EQ(broken.storedText(&encoded), uploadrecord::encode(UploadRecord::placeholder()));
}

TEST(AccountUploadListsTest, EachAccountHasItsOwnListInCreationOrder) {
    AccountUploadLists lists;
    const std::pair<const char*, const char*> made[] = {{"a", "u1"}, {"b", "u2"}, {"c", "u1"}, {"d", ""}};
    for (const auto& [id, owner] : made)
        lists.append(uploadTaskOwnedBy(QString::fromLatin1(id), QString::fromLatin1(owner)));
    EXPECT_EQ(uploadIdsOf(lists.all()), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(uploadIdsOf(lists.of(QStringLiteral("u1"))), QStringList({"a", "c"}));
    EXPECT_EQ(uploadIdsOf(lists.of(QStringLiteral("u2"))), QStringList({"b"}));
    EXPECT_EQ(uploadIdsOf(lists.of(QString())), QStringList({"d"}));
    EXPECT_TRUE(lists.of(QStringLiteral("u3")).isEmpty());

    EXPECT_TRUE(lists.removeAll(QStringLiteral("a")));
    EXPECT_FALSE(lists.removeAll(QStringLiteral("a")));
    EXPECT_FALSE(lists.find(QStringLiteral("a")));
    EXPECT_EQ(uploadIdsOf(lists.of(QStringLiteral("u1"))), QStringList({"c"}));
    EXPECT_EQ(uploadIdsOf(lists.all()), QStringList({"b", "c", "d"}));
}

TEST(AccountUploadListsTest, OwnerlessTasksGoOnceToTheFirstAccountInCreationOrder) {
    AccountUploadLists lists;
    const std::pair<const char*, const char*> made[] = {
        {"x", ""}, {"a", "u1"}, {"y", ""}, {"b", "u2"}, {"c", "u1"}};
    for (const auto& [id, owner] : made)
        lists.append(uploadTaskOwnedBy(QString::fromLatin1(id), QString::fromLatin1(owner)));
    EXPECT_FALSE(lists.adopt(QString())) << "nobody signed in adopts nothing";
    ASSERT_TRUE(lists.adopt(QStringLiteral("u1")));
    EXPECT_EQ(uploadIdsOf(lists.of(QStringLiteral("u1"))), QStringList({"x", "a", "y", "c"}));
    EXPECT_EQ(lists.find(QStringLiteral("x"))->owner(), QStringLiteral("u1"));
    EXPECT_TRUE(lists.of(QString()).isEmpty());
    EXPECT_EQ(uploadIdsOf(lists.all()), QStringList({"x", "a", "y", "b", "c"})) << "the stored order stays";

    EXPECT_FALSE(lists.adopt(QStringLiteral("u2")));
    EXPECT_EQ(uploadIdsOf(lists.of(QStringLiteral("u2"))), QStringList({"b"}));
    // A task already owned is never taken over.
    auto owned = uploadTaskOwnedBy(QStringLiteral("z"), QStringLiteral("u2"));
    EXPECT_FALSE(owned->adopt(QStringLiteral("u1")));
    EXPECT_EQ(owned->owner(), QStringLiteral("u2"));
}

TEST(AccountUploadListsTest, PlaceholdersSharingAnIdAreFoundFirstAndRemovedTogether) {
    AccountUploadLists lists;
    auto first = std::make_shared<UploadTask>(UploadTask::fromStoredText(QStringLiteral("[]")));
    auto second = std::make_shared<UploadTask>(UploadTask::fromStoredText(QStringLiteral("{")));
    lists.append(first);
    lists.append(uploadTaskOwnedBy(QStringLiteral("kept"), QString()));
    lists.append(second);
    EXPECT_EQ(lists.find(QStringLiteral("error")), first);
    EXPECT_TRUE(lists.removeAll(QStringLiteral("error")));
    EXPECT_EQ(uploadIdsOf(lists.all()), QStringList({"kept"}));
    EXPECT_EQ(uploadIdsOf(lists.of(QString())), QStringList({"kept"}));
}

// A manager over a store that an earlier client version wrote: records of two accounts, one made
// before owners were kept, one waiting for an account that is not signed in here.
class UploadStoredFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_dir.filePath(QStringLiteral("settings.sqlite3")));
        UploadRecord a = uploadRecordIn(S::Complete, QStringLiteral("upload_1_a.bin"));
        UploadRecord b = uploadRecordIn(S::Paused, QStringLiteral("upload_2_b.bin"));
        UploadRecord c = uploadRecordIn(S::Failed, QStringLiteral("upload_3_c.bin"));
        UploadRecord d = uploadRecordIn(S::Enqueued, QStringLiteral("upload_4_d.bin"));
        for (UploadRecord* r : {&a, &b, &c, &d})
            r->uploadingChunks.clear(); // as a client that quit leaves them
        m_texts = {uploadrecord::encode(a), uploadrecord::encode(b), uploadrecord::encode(c),
                   uploadrecord::encode(d)};
        // Not the encoder's spacing: the text is kept as read.
        m_texts[1].replace(QStringLiteral(",\""), QStringLiteral(", \""));
        SettingsStore* store = test::await(SettingsStore::open());
        test::await(store->set(settings::kUploadTasks, m_texts));
        test::await(store->set(settings::kUploadTaskContext, QString::fromUtf8(kSides)));
    }
    void TearDown() override {
        m_manager.reset();
        SettingsStore::flushPending();
        SettingsStore::resetForTesting();
    }

    UploadManager& load(const QString& account) {
        m_manager = std::make_unique<UploadManager>();
        if (!account.isEmpty())
            m_manager->setAccount(account);
        test::await(m_manager->start());
        return *m_manager;
    }

    static void emptyStore() {
        SettingsStore* store = test::await(SettingsStore::open());
        test::await(store->set(settings::kUploadTasks, QStringList()));
        test::await(store->set(settings::kUploadTaskContext, QString()));
    }

    // What the store holds once the manager saved.
    std::pair<QStringList, QString> saved() {
        test::await(m_manager->saveTasks());
        SettingsStore* store = test::await(SettingsStore::open());
        return {store->value(settings::kUploadTasks), store->value(settings::kUploadTaskContext)};
    }

    static QStringList ids(const QList<UploadRecord>& records) {
        QStringList out;
        for (const auto& r : records)
            out << r.id;
        return out;
    }

    // d waits for u9, so it is held; c has no entry.
    static constexpr const char* kSides =
        R"({"upload_1_a.bin":{"owner":"u1","size":30,"mtime":1700000000000,"parentId":"-1","path":"dir/a.bin"},)"
        R"("upload_2_b.bin":{"owner":"u2","size":-1,"mtime":-1},)"
        R"("upload_4_d.bin":{"owner":"u9","size":30,"mtime":1700000000001,"parentId":"7","path":"d.bin","held":true}})";

    QTemporaryDir m_dir;
    QStringList m_texts;
    std::unique_ptr<UploadManager> m_manager;
};

TEST_F(UploadStoredFormTest, RecordsLoadAndSaveBackByteForByteInCreationOrder) {
    UploadManager& manager = load(QString());
    EXPECT_EQ(ids(manager.records()),
              QStringList({"upload_1_a.bin", "upload_2_b.bin", "upload_3_c.bin", "upload_4_d.bin"}));
    // Nothing was saved since the load (nothing changed): what the store holds next is this save's.
    emptyStore();
    const auto [texts, sides] = saved();
    EXPECT_EQ(texts, m_texts);
    EXPECT_EQ(sides.toStdString(), kSides);
    EXPECT_EQ(manager.encodeCount(), 0) << "nothing re-encoded";
    // Signed out, only the record without an owner is shown.
    EXPECT_EQ(ids(manager.activeUploads()), QStringList({"upload_3_c.bin"}));
}

TEST_F(UploadStoredFormTest, TheRecordWithoutOwnerGoesToTheFirstAccountOnly) {
    UploadManager& manager = load(QStringLiteral("u1"));
    EXPECT_EQ(ids(manager.activeUploads()), QStringList({"upload_3_c.bin"}));
    EXPECT_EQ(ids(manager.finishedUploads()), QStringList({"upload_1_a.bin"}));
    const auto [texts, sides] = saved();
    EXPECT_EQ(texts, m_texts);
    // Its new owner is stored at its place in creation order; nothing else in the text moves.
    EXPECT_EQ(
        sides.toStdString(),
        R"({"upload_1_a.bin":{"owner":"u1","size":30,"mtime":1700000000000,"parentId":"-1","path":"dir/a.bin"},)"
        R"("upload_2_b.bin":{"owner":"u2","size":-1,"mtime":-1},)"
        R"("upload_3_c.bin":{"owner":"u1","size":-1,"mtime":-1},)"
        R"("upload_4_d.bin":{"owner":"u9","size":30,"mtime":1700000000001,"parentId":"7","path":"d.bin","held":true}})");

    const struct {
        const char* account;
        QStringList active;
        int shown;
    } accounts[] = {{"u2", {"upload_2_b.bin"}, 1}, {"u3", {}, 0}, {"u1", {"upload_3_c.bin"}, 2}};
    for (const auto& a : accounts) {
        SCOPED_TRACE(a.account);
        manager.setAccount(QString::fromLatin1(a.account));
        EXPECT_EQ(ids(manager.activeUploads()), a.active);
        int shown = 0;
        manager.forEachRecord([&](const UploadRecord&, bool visible) { shown += visible; });
        EXPECT_EQ(shown, a.shown);
    }

    // Kept by the store: a later start signed in as another account does not adopt it again.
    test::await(manager.saveTasks());
    UploadManager& later = load(QStringLiteral("u2"));
    EXPECT_EQ(ids(later.activeUploads()), QStringList({"upload_2_b.bin"}));
}

} // namespace
} // namespace zelvo
