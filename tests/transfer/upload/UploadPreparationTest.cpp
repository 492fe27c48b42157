// The ways in: dropped items, picked folders and files, folder collection and what the page is
// told, against the dev server.
#include "UploadFixture.h"

#include "base/TaskPool.h"
#include "transfer/upload/UploadFeedback.h"

#include <QDir>
#include <QFile>

namespace zelvo::test {
namespace {

// Records what preparation shows; the pickers answer what the test set.
class RecordingFeedback : public UploadFeedback {
public:
    void showLoading(const QString& text) override { events << QStringLiteral("loading ") + text; }
    void hideLoading() override { events << QStringLiteral("hide"); }
    void notice(const QString& text) override { events << QStringLiteral("notice ") + text; }
    // Completes without suspending and returns the member's value at the time of the call, so a
    // test must set folder or files before it calls the manager. An empty folder stands for a
    // dialog closed without a choice.
    QCoro::Task<QString> pickFolder() override { co_return folder; }
    QCoro::Task<QStringList> pickFiles() override { co_return files; }

    // The three callbacks share one list, so a test can check their order across kinds, such as
    // loading, then hide, then notice.
    QStringList events;
    QString folder;
    QStringList files;
};

class UploadPreparationTest : public UploadFixture {
protected:
    // Fills the file with size copies of seed, so files that differ in seed or size also differ in
    // content. The file is closed when it goes out of scope, so the bytes are written before the
    // path is returned. A failed open marks the test as failed but still returns the path.
    QString makeTree(const QString& relative, qint64 size, char seed) {
        const QString path = m_temp.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(int(size), seed));
        return path;
    }

    // The "path" fields the file checks carried, in order.
    QStringList checkedPaths() const {
        QStringList paths;
        // A check whose body has no path still adds an empty string, so it shows up in a
        // comparison instead of vanishing.
        for (const auto& r : m_server->requests())
            if (r.path == "/api/files/findFile")
                paths << QString::fromStdString(nlohmann::json::parse(r.body).value("path", std::string()));
        return paths;
    }

    // True for an empty list as well, so callers also check the number of records. A paused record
    // is not settled, and waiting for one here would run into the timeout.
    bool allSettled(UploadManager& manager) const {
        const auto records = manager.records();
        return std::all_of(records.begin(), records.end(), [](const UploadRecord& r) {
            return r.status == UploadStatus::Complete || r.status == UploadStatus::Failed;
        });
    }
};

TEST_F(UploadPreparationTest, DroppedItemsAreCollectedOncePerFileInOrder) {
    UploadManager& manager = newManager();
    const QString loose = makeTree(QStringLiteral("drop/x.txt"), 10, 'x');
    // The file lies two levels below the dropped folder, so the path sent to the server must keep
    // the folder's own name: Photos/a/b.jpg. The loose file is sent as plain x.txt.
    makeTree(QStringLiteral("drop/Photos/a/b.jpg"), 20, 'b');
    const QString photos = m_temp.filePath(QStringLiteral("drop/Photos"));
    auto feedback = std::make_shared<RecordingFeedback>();
    // A single slot makes uploads take turns, which is what lets the order of the server's
    // requests be compared at the end.
    auto pool = std::make_shared<TaskPool>(1);
    LogCapture log;

    // The first and third entries are one file, once as a file URL and once as a plain path, so
    // duplicates can be recognised only after both are brought to one form. The four entries
    // therefore give two records: x.txt and b.jpg.
    await(manager.addDroppedItems({QUrl::fromLocalFile(loose).toString(), photos, loose,
                                   m_temp.filePath(QStringLiteral("missing"))},
                                  m_uid, QStringLiteral("-1"), pool, feedback));
    ASSERT_EQ(manager.records().size(), 2) << "the second drop of x.txt within one drop is merged";
    EXPECT_EQ(manager.records()[0].fileName, QStringLiteral("x.txt"));
    EXPECT_EQ(manager.records()[1].fileName, QStringLiteral("b.jpg"));
    // The whole list is compared, which also shows that the missing path causes no notice and is
    // not counted among the two tasks. It appears in the log instead.
    EXPECT_EQ(feedback->events,
              (QStringList{QStringLiteral("loading 准备上传..."), QStringLiteral("hide"),
                           QStringLiteral("notice 已添加 2 个上传任务")}));
    EXPECT_EQ(log.count(QStringLiteral("⚠️ 未知类型或不存在: ") + m_temp.filePath(QStringLiteral("missing"))), 1);

    ASSERT_TRUE(waitUntil([&] { return allSettled(manager); }, 30000));
    EXPECT_EQ(manager.finishedUploads().size(), 2);
    EXPECT_EQ(checkedPaths(), (QStringList{QStringLiteral("x.txt"), QStringLiteral("Photos/a/b.jpg")}))
        << "one file at a time through the slot, with its path below what was dropped";
}

TEST_F(UploadPreparationTest, PickedFolderAndFiles) {
    UploadManager& manager = newManager();
    auto feedback = std::make_shared<RecordingFeedback>();
    auto pool = std::make_shared<TaskPool>(1);

    // A folder that holds nothing but another folder counts as empty, because files are what is
    // collected.
    QDir().mkpath(m_temp.filePath(QStringLiteral("emptyFolder/sub")));
    feedback->folder = m_temp.filePath(QStringLiteral("emptyFolder"));
    await(manager.addPickedFolder(m_uid, QStringLiteral("-1"), pool, feedback));
    EXPECT_EQ(feedback->events.last(), QStringLiteral("notice 文件夹为空"));
    EXPECT_TRUE(manager.records().isEmpty());

    // Without this, the notice from the empty folder would still be in the list and the check for
    // silence would fail.
    feedback->events.clear();
    feedback->folder.clear();
    await(manager.addPickedFolder(m_uid, QStringLiteral("-1"), pool, feedback));
    EXPECT_TRUE(feedback->events.isEmpty()) << "nothing chosen: nothing happens";

    feedback->files = {makeTree(QStringLiteral("p/one.txt"), 5, '1'), makeTree(QStringLiteral("p/two.txt"), 6, '2')};
    await(manager.addPickedFiles(m_uid, QStringLiteral("-1"), pool, feedback));
    EXPECT_EQ(feedback->events.last(), QStringLiteral("notice 已添加 2 个上传任务"));
    // The size is part of the condition because allSettled alone would accept an empty list.
    ASSERT_TRUE(waitUntil([&] { return allSettled(manager) && manager.records().size() == 2; }, 30000));
    EXPECT_EQ(manager.finishedUploads().size(), 2);
}

TEST_F(UploadPreparationTest, FolderCollectionFollowsLinksButNotInCircles) {
    makeTree(QStringLiteral("tree/top.txt"), 1, 't');
    makeTree(QStringLiteral("tree/d/inner.txt"), 1, 'i');
    makeTree(QStringLiteral("outside/linked.txt"), 1, 'l');
    // The link leads back to its own ancestor. Followed blindly it would yield
    // tree/d/loop/top.txt, then tree/d/loop/d/loop/top.txt, and so on.
    ASSERT_TRUE(QFile::link(m_temp.filePath(QStringLiteral("tree")), m_temp.filePath(QStringLiteral("tree/d/loop"))));
    // A link to a file outside the tree is collected under the link's own name, so tree/link.txt
    // is expected and not outside/linked.txt.
    ASSERT_TRUE(QFile::link(m_temp.filePath(QStringLiteral("outside/linked.txt")),
                            m_temp.filePath(QStringLiteral("tree/link.txt"))));
    QStringList relative;
    for (const UploadCandidate& c : UploadManager::collectFolder(m_temp.filePath(QStringLiteral("tree")), QStringLiteral("tree")))
        relative << c.relativePath;
    // Sorted so that the test does not depend on the order in which directory entries are visited.
    relative.sort();
    EXPECT_EQ(relative, (QStringList{QStringLiteral("tree/d/inner.txt"), QStringLiteral("tree/link.txt"),
                                     QStringLiteral("tree/top.txt")}));
}

TEST_F(UploadPreparationTest, AFailedPreparationTellsThePageAndFreesTheSlot) {
    UploadManager& manager = newManager();
    auto feedback = std::make_shared<RecordingFeedback>();
    auto pool = std::make_shared<TaskPool>(1);
    // The fault applies to one request. With a single slot a.mp4 reaches it first and fails, and
    // b.mp4 gets the normal answer.
    m_server->injectFault("/store/initMultiUpload", {.body = R"({"code":9})", .times = 1});
    feedback->files = {makeTree(QStringLiteral("f/a.mp4"), 5, 'a'), makeTree(QStringLiteral("f/b.mp4"), 6, 'b')};
    await(manager.addPickedFiles(m_uid, QStringLiteral("-1"), pool, feedback));
    ASSERT_TRUE(waitUntil([&] { return allSettled(manager); }, 30000));
    EXPECT_TRUE(feedback->events.contains(QStringLiteral("notice 文件 a.mp4 失败: 初始化失败")))
        << feedback->events.join(" | ").toStdString();
    EXPECT_EQ(manager.records()[0].status, UploadStatus::Failed);
    EXPECT_EQ(manager.records()[1].status, UploadStatus::Complete) << "the next file proceeds";
    // Covers both ways out: the slot must be given back after the failed upload and after the
    // completed one.
    EXPECT_EQ(pool->running(), 0);
}

// A file larger than the drive's free space is refused by the file check: the user reads the
// service's reason, not a complaint about the answer's form.
TEST_F(UploadPreparationTest, AFileTheDriveHasNoRoomForFailsWithTheServicesReason) {
    UploadManager& manager = newManager();
    auto feedback = std::make_shared<RecordingFeedback>();
    auto pool = std::make_shared<TaskPool>(1);
    // Must come before the files are picked, since the file check is what compares the size with
    // the space left.
    m_server->setStorage(*m_server->userId(kPhone), 1000, 990);
    feedback->files = {makeTree(QStringLiteral("big/huge.bin"), 4096, 'h')};
    await(manager.addPickedFiles(m_uid, QStringLiteral("-1"), pool, feedback));
    ASSERT_TRUE(waitUntil([&] { return allSettled(manager); }, 30000));
    ASSERT_EQ(manager.records().size(), 1);
    EXPECT_EQ(manager.records()[0].status, UploadStatus::Failed);
    EXPECT_TRUE(feedback->events.contains(QStringLiteral("notice 文件 huge.bin 失败: 云盘空间不足，无法上传该文件")))
        << feedback->events.join(" | ").toStdString();
    // The refusal comes from the check, so no upload may have been opened on the server for this
    // file.
    EXPECT_EQ(requestsTo("/store/initMultiUpload"), 0);
}

// A dropped folder tree whose files all have one base name: each file keeps its own record, is
// sent once and lands with its own bytes.
TEST_F(UploadPreparationTest, FilesOfOneNameDroppedTogetherKeepTheirOwnRecords) {
    UploadManager& manager = newManager();
    // Made back to back, two records of one name fall in the same millisecond.
    QCoro::Task<QString> first = manager.createTask(makeTree(QStringLiteral("pair/a/same.txt"), 3, 'a'), QString(), -1);
    // A QCoro task starts running when it is called, not when it is awaited. Starting both before
    // the first await keeps their creation times as close as possible, which is the case that
    // could produce equal ids.
    QCoro::Task<QString> second = manager.createTask(makeTree(QStringLiteral("pair/b/same.txt"), 3, 'b'), QString(), -1);
    const QString firstId = await(std::move(first));
    const QString secondId = await(std::move(second));
    EXPECT_NE(firstId, secondId);
    manager.removeTask(secondId);
    ASSERT_EQ(manager.records().size(), 1) << "removing one leaves the other";
    EXPECT_EQ(manager.records()[0].id, firstId);
    // Leaves the manager empty, so the count after the drop is exactly kFiles.
    manager.removeTask(firstId);

    constexpr int kFiles = 200;
    // A multiset keeps repeated sums, so a file stored twice would make the comparison with the
    // drive fail.
    std::multiset<QByteArray> local;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = m_temp.filePath(QStringLiteral("tree/d%1/same.txt").arg(i, 3, 10, QLatin1Char('0')));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // File i holds its line i + 1 times: file 0 has 14 bytes and file 199 has 200 lines of 16
        // bytes, 3200 in all. No two files share content, so a mix-up between records of the same
        // name changes the set of sums.
        file.write(QStringLiteral("file number %1\n").arg(i).toUtf8().repeated(i + 1));
        // Closed before hashing, because md5Of reads by path and would miss bytes still in the
        // buffer.
        file.close();
        local.insert(md5Of(path));
    }
    auto feedback = std::make_shared<RecordingFeedback>();
    auto pool = std::make_shared<TaskPool>(1);
    await(manager.addDroppedItems({m_temp.filePath(QStringLiteral("tree"))}, m_uid, QStringLiteral("-1"), pool,
                                  feedback));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), kFiles);
    QSet<QString> ids;
    QSet<QString> paths;
    for (const auto& r : records) {
        ids.insert(r.id);
        paths.insert(r.filePath);
    }
    // Sets drop repeats, so a size equal to kFiles proves that no id, and below no path, occurs
    // twice.
    EXPECT_EQ(ids.size(), kFiles);
    EXPECT_EQ(paths.size(), kFiles);

    ASSERT_TRUE(waitUntil([&] { return allSettled(manager); }, 300000));
    EXPECT_EQ(manager.finishedUploads().size(), kFiles);
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), kFiles);
    EXPECT_EQ(driveMd5s(), local) << "every file on the drive with its own bytes";
}

// "切换账号" while one upload runs and three wait behind it: the next account sees none of them and
// hears nothing of them; when the first account signs in again they all complete.
TEST_F(UploadPreparationTest, SwitchingAccountHoldsUploadsUntilTheirOwnerReturns) {
    UploadManager& manager = newManager();
    auto feedback = std::make_shared<RecordingFeedback>();
    auto pool = std::make_shared<TaskPool>(1);
    // Holds the first part request for 30 seconds, so one upload is still in flight when the
    // account changes. Later part requests are not delayed.
    m_server->injectFault("/store/part/*", {.delayMs = 30000, .times = 1});
    for (int i = 0; i < 4; ++i)
        feedback->files << makeTree(QStringLiteral("sw/f%1.bin").arg(i), 1000 + i, char('a' + i));
    await(manager.addPickedFiles(m_uid, QStringLiteral("-1"), pool, feedback));
    ASSERT_EQ(manager.records().size(), 4);
    const QString slow = manager.records()[0].id;
    // The add returns before the uploads end, so the test waits until a chunk is really on its
    // way. By then the only slot is taken, which is why the other three must still be enqueued.
    ASSERT_TRUE(waitUntil([&] { return manager.record(slow)->uploadingChunks.size() == 1; }, 30000));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(manager.records()[i].status, UploadStatus::Enqueued);

    // Dropped here so that the later checks see only what is reported after the switch.
    feedback->events.clear();
    manager.setAccount(QStringLiteral("100999"));
    EXPECT_TRUE(manager.activeUploads().isEmpty());
    EXPECT_TRUE(manager.finishedUploads().isEmpty());
    // The waiting ones pass through the page's slot and stay as they are.
    ASSERT_TRUE(waitUntil([&] { return pool->running() == 0 && pool->waiting() == 0; }, 30000));
    // Gives late callbacks time to arrive, since a notice or failure just after the pool empties
    // would otherwise go unseen.
    test::spin(300);
    EXPECT_TRUE(feedback->events.isEmpty()) << feedback->events.join(" | ").toStdString();
    for (const auto& r : manager.records())
        EXPECT_NE(r.status, UploadStatus::Failed) << r.errorMessage.value_or(QString()).toStdString();
    // The interrupted upload ends up paused and not failed, and it can still be looked up by id
    // although the account's own lists are empty.
    EXPECT_EQ(manager.record(slow)->status, UploadStatus::Paused);

    m_server->clearFaults();
    // Nothing is added again: setting the account back is enough to list all four uploads and
    // carry them to completion, without a word to the page.
    manager.setAccount(m_uid);
    EXPECT_EQ(manager.activeUploads().size(), 4);
    ASSERT_TRUE(waitUntil([&] { return manager.finishedUploads().size() == 4; }, 60000));
    for (const auto& r : manager.records())
        EXPECT_EQ(r.status, UploadStatus::Complete) << r.errorMessage.value_or(QString()).toStdString();
    EXPECT_TRUE(feedback->events.isEmpty()) << feedback->events.join(" | ").toStdString();
    for (const QString& path : std::as_const(feedback->files))
        EXPECT_TRUE(onDrive(path));
}

} // namespace
} // namespace zelvo::test
