/*
 * Drives the folder picker against the dev server, in copy and move mode. Each test fills the
 * store, opens the picker on some entries, walks through levels and then checks the folders shown,
 * the breadcrumb text and the JSON body last sent. A successful confirm runs the follow-up
 * callback, which the fixture counts, so that counter tells a test that the flow has ended. Every
 * level change starts a load, and waitLoaded has to pass before the folders are read.
 */
#include "FilesUiFixture.h"

#include "files/FileFlows.h"
#include "files/ui/BreadcrumbBar.h"
#include "files/ui/FolderPicker.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>

namespace zelvo {
namespace {

using test::await;
using test::waitUntil;

class FolderPickerTest : public test::FilesUiFixture {
protected:
    // The picker is a child of the fixture's window and reports to the shared recorder. The
    // returned picker has already loaded its first level.
    FolderPicker* openPicker(FolderPicker::Mode mode, QList<FileEntry> entries) {
        m_picker = new FolderPicker(
            mode, std::move(entries), m_service, m_feedback, [this] { ++m_followUps; }, m_window.get());
        m_window->show();
        m_picker->start();
        EXPECT_TRUE(waitLoaded());
        return m_picker;
    }

    // The request count keeps the wait from passing before the first request has reached the
    // server. For later levels the count is already above zero, so isLoading alone decides, and it
    // has to be true as soon as a level is entered.
    bool waitLoaded() {
        return waitUntil(
            [this] { return m_picker && !m_picker->isLoading() && requestsTo("/files/getFoldersList") > 0; });
    }

    // The id need not exist in the store: tests that never confirm pass a made-up "9". The type is
    // a file even where a test passes a folder's id.
    static FileEntry entry(const QString& id, const QString& name) {
        FileEntry e;
        e.id = id;
        e.name = name;
        e.type = EntryType::File;
        return e;
    }

    QStringList folderNames() const {
        QStringList names;
        for (const FileEntry& e : m_picker->folders())
            names.append(e.name);
        return names;
    }

    // The picker goes before the base teardown destroys the window. The QPointer is null if the
    // picker is already gone, and deleting null does nothing.
    void TearDown() override {
        delete m_picker.data();
        FilesUiFixture::TearDown();
    }

    QPointer<FolderPicker> m_picker;
    int m_followUps = 0;
};

TEST_F(FolderPickerTest, EmptyRootShowsNoFoldersAndCopiesIntoTheRoot) {
    const auto file = store().createFile(m_userId, std::nullopt, "x.txt", "x").id;
    openPicker(FolderPicker::Mode::Copy, {entry(QString::number(file), QStringLiteral("x.txt"))});
    // The root has no id of its own and is sent as parent "-1", both when listing and when
    // copying.
    EXPECT_EQ(lastJson("/files/getFoldersList"),
              nlohmann::json::parse(R"({"parentId":"-1","page":1,"pageSize":1000})"));
    EXPECT_EQ(m_picker->shownBody(), m_picker->emptyLabel());
    EXPECT_EQ(m_picker->emptyLabel()->text(), QStringLiteral("暂无文件夹"));
    EXPECT_EQ(m_picker->windowTitle(), QStringLiteral("复制 \"x.txt\" 到..."));
    EXPECT_EQ(m_picker->confirmButton()->text(), QStringLiteral("复制"));
    EXPECT_EQ(m_picker->breadcrumbs()->text(), QStringLiteral("全部文件"));

    m_picker->confirmButton()->click();
    // The click returns before the copy is done, so the test waits for the follow-up before it
    // reads the body and the notices.
    ASSERT_TRUE(waitUntil([&] { return m_followUps == 1; }));
    EXPECT_EQ(lastJson("/files/copyFiles"),
              nlohmann::json::parse(R"({"ids":[")" + std::to_string(file) + R"("],"parentId":"-1"})"));
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("操作中..."));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("复制成功"));
    EXPECT_FALSE(m_picker->isVisible());
}

TEST_F(FolderPickerTest, CrumbsFollowTheLevelsEntered) {
    const auto a = store().createFolder(m_userId, std::nullopt, "A").id;
    const auto b = store().createFolder(m_userId, a, "B").id;
    store().createFolder(m_userId, a, "A2");
    store().createFolder(m_userId, b, "C");
    // This file lies next to A2 and B and must not show up among the folders of A.
    store().createFile(m_userId, a, "not-a-folder.txt", "n");
    QList<FileEntry> moved;
    QStringList ids;
    for (const char* name : {"a", "b", "c"}) {
        ids.append(QString::number(store().createFile(m_userId, std::nullopt, name, name).id));
        moved.append(entry(ids.last(), QString::fromLatin1(name)));
    }
    openPicker(FolderPicker::Mode::Move, moved);
    // With several entries the title names the first one and gives the total, here "a" and 3. A
    // single entry is named alone, as in the copy test.
    EXPECT_EQ(m_picker->windowTitle(), QStringLiteral("移动 \"a\" 等3个文件 到..."));
    EXPECT_EQ(folderNames(), QStringList{"A"});
    EXPECT_EQ(m_picker->shownBody(), m_picker->list());
    m_picker->enterFolder(0);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(folderNames(), (QStringList{"A2", "B"}));
    // Index 1 is B, because the level lists A2 before B although B was created first.
    m_picker->enterFolder(1);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(m_picker->breadcrumbs()->text(), QStringLiteral("全部文件 > A > B"));
    EXPECT_EQ(m_picker->trail().size(), 1); // back to A; the root is the first crumb, not a step
    EXPECT_TRUE(m_picker->breadcrumbs()->crumbs().first().link);

    // Crumb 0 is the root, so in the path root, A, B the index 1 goes back one level to A.
    m_picker->breadcrumbs()->click(1); // A
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(m_picker->breadcrumbs()->text(), QStringLiteral("全部文件 > A"));
    EXPECT_EQ(m_picker->folderId(), QString::number(a));
    EXPECT_EQ(folderNames(), (QStringList{"A2", "B"}));

    m_picker->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_followUps == 1; }));
    // The ids are expected in the order the entries were given to the picker, and the target is
    // the folder now shown, A, not B that was visited before.
    EXPECT_EQ(lastJson("/files/moveFiles"),
              nlohmann::json::parse(QStringLiteral(R"({"ids":["%1","%2","%3"],"parentId":"%4"})")
                                        .arg(ids[0], ids[1], ids[2], QString::number(a))
                                        .toStdString()));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("移动成功"));
}

TEST_F(FolderPickerTest, RefusedConfirmKeepsTheDialogOpen) {
    const auto a = store().createFolder(m_userId, std::nullopt, "A").id;
    openPicker(FolderPicker::Mode::Move, {entry(QString::number(a), QStringLiteral("A"))});
    m_picker->enterFolder(0); // into the moved folder itself: the service refuses
    ASSERT_TRUE(waitLoaded());
    // A refusal runs no follow-up to wait for, so the test awaits the flow itself. After that the
    // zero count is final and not just early.
    await(m_picker->confirm());
    EXPECT_EQ(m_followUps, 0);
    EXPECT_TRUE(m_picker->isVisible());
    // The wording is left to the service; it only has to be some text other than the success
    // notice.
    EXPECT_NE(m_feedback.notices.last(), QStringLiteral("移动成功"));
    EXPECT_FALSE(m_feedback.notices.last().isEmpty());
}

TEST_F(FolderPickerTest, AFailedLevelKeepsThePreviousFolders) {
    store().createFolder(m_userId, std::nullopt, "A");
    store().createFolder(m_userId, std::nullopt, "B");
    openPicker(FolderPicker::Mode::Copy, {entry("9", QStringLiteral("x"))});
    // A non-zero code is a refusal by the service, and its msg becomes the notice as it stands.
    m_server->injectFault("/files/getFoldersList", {.body = std::string(R"({"code":5,"msg":"不行"})")});
    m_picker->enterFolder(0);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("不行"));
    // The two parts of the picker differ after a failed load: the list still holds the root's A
    // and B, while the breadcrumbs already name A as the current level.
    EXPECT_EQ(folderNames(), (QStringList{"A", "B"}));
    EXPECT_EQ(m_picker->breadcrumbs()->text(), QStringLiteral("全部文件 > A"));

    // This answer has code 0 but a number where the folder name belongs, so it fails while being
    // read. The notice is then the picker's own failure text and not the msg "ok".
    m_server->injectFault("/files/getFoldersList",
                          {.body = std::string(R"({"code":0,"msg":"ok","data":{"list":[{"name":5}]}})")});
    m_picker->clickRootCrumb();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("加载文件夹失败: "));
    EXPECT_EQ(folderNames(), (QStringList{"A", "B"}));
}

TEST_F(FolderPickerTest, ShowsOneThousandFoldersAtMost) {
    // The names run from f0000 to f1000, which is one folder more than the page size of 1000 the
    // picker asks for.
    for (int i = 0; i < 1001; ++i)
        store().createFolder(m_userId, std::nullopt,
                             QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')).toStdString());
    openPicker(FolderPicker::Mode::Copy, {entry("9", QStringLiteral("x"))});
    EXPECT_EQ(m_picker->folders().size(), 1000);
    EXPECT_EQ(m_picker->list()->model()->rowCount(), 1000);
    // One request means the picker does not fetch a second page, so folder 1001 stays out of the
    // list.
    EXPECT_EQ(requestsTo("/files/getFoldersList"), 1);
}

TEST_F(FolderPickerTest, NewFolderIsCreatedInThePickerFolder) {
    const auto a = store().createFolder(m_userId, std::nullopt, "A").id;
    openPicker(FolderPicker::Mode::Copy, {entry("9", QStringLiteral("x"))});
    m_picker->enterFolder(0);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(m_picker->shownBody(), m_picker->emptyLabel());
    // The answer is queued before newFolder starts, because the await below does not return until
    // the name dialog has been closed.
    answerNextDialog(QStringLiteral("新的"));
    await(m_picker->newFolder());
    EXPECT_EQ(lastJson("/files/createFolder"),
              nlohmann::json::parse(R"({"name":"新的","parentId":")" + std::to_string(a) + R"("})"));
    // The new folder appears through a later update of the list, so its name is polled for and not
    // read right after the flow ends.
    ASSERT_TRUE(waitUntil([&] { return folderNames() == QStringList{"新的"}; }));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("创建成功"));
}

} // namespace
} // namespace zelvo
