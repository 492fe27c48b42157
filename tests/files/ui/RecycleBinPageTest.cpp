// "回收站" against the dev server: the columns, restore and delete for a selection or one row with
// the exact bodies sent, the disabled toolbar, paging and the keyboard.
#include "ListPagesFixture.h"

#include "files/ui/RecycleBinPage.h"
#include "widgets/RowSelection.h"
#include "widgets/ThumbnailLoader.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace zelvo {
namespace {

using test::waitUntil;

// Runs the recycle bin page in the shared list fixture. Most tests put files in the bin with
// deleted before showBin loads the first page, then act on rows by name and compare the request
// bodies as exact strings, so the order of keys and ids counts too.
class RecycleBinPageTest : public test::ListPageFixture<RecycleBinPage> {
protected:
    // No thumbnail loader is set here; the picture test fills in its own services to add one.
    RecycleBinPage* showBin() {
        RecycleBinPage::Services services;
        services.files = m_service;
        services.cache = m_cache.get();
        services.feedback = &m_feedback;
        return show(std::move(services));
    }

    // Creates the files in the folder and deletes them one by one, the first deleted first.
    std::vector<std::int64_t> deleted(const QStringList& names,
                                      std::optional<std::int64_t> folder = std::nullopt) {
        std::vector<std::int64_t> ids;
        for (const QString& name : names) {
            ids.push_back(store().createFile(m_userId, folder, name.toStdString(), "x").id);
            // One call per file keeps the deletions in the order of the names; a single call with
            // all ids would not.
            store().trash(m_userId, {ids.back()});
        }
        return ids;
    }

    // The name has to be listed, since rowOf gives -1 for a missing one and that is no valid row.
    QString idOf(const QString& name) const { return m_list->model()->row(rowOf(name)).id; }
};

TEST_F(RecycleBinPageTest, ListsDeletedEntriesWithSizeAndDeletionTime) {
    const auto folder = store().createFolder(m_userId, std::nullopt, "docs").id;
    deleted({"a.txt"});
    store().trash(m_userId, {folder});
    showBin();
    // Sorting a copy makes the comparison independent of how the two entries are ordered. The rows
    // below are looked up by name for the same reason.
    QStringList names = rowNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.txt", "docs"})) << "deleted in the same second: any order";
    const RecordRow& file = m_list->model()->row(rowOf("a.txt"));
    // The file's content is the single character "x", hence one byte.
    EXPECT_EQ(file.cells.at(0), QStringLiteral("1 B"));
    // Ten characters for the date, one space and eight for the time make 19.
    EXPECT_EQ(file.cells.at(1).size(), 19) << "the deletion time as yyyy-MM-dd HH:mm:ss";
    EXPECT_EQ(file.icon, QStringLiteral("assets/images/txt.png"));
    EXPECT_EQ(m_list->model()->row(rowOf("docs")).icon, QStringLiteral("assets/images/folder.png"));
    EXPECT_EQ(lastBody("/files/getRecycleBinList"), R"({"page":1,"pageSize":20})");
}

TEST_F(RecycleBinPageTest, ADeletedPictureShowsItsThumbnail) {
    const QColor green(0, 200, 0);
    // The content "x" is no picture. The green PNG is handed to the store separately, so green
    // pixels in the view can only come from the thumbnail.
    const auto id = store().createFile(m_userId, std::nullopt, "photo.png", "x",
                                       test::plainPng(QSize(40, 30), green).toStdString()).id;
    store().trash(m_userId, {id});
    ThumbnailLoader thumbnails(nullptr, m_temp.filePath(QStringLiteral("thumbs")));
    RecycleBinPage::Services services;
    services.files = m_service;
    services.cache = m_cache.get();
    services.feedback = &m_feedback;
    services.thumbnails = &thumbnails;
    show(std::move(services));
    const RecordRow& row = m_list->model()->row(rowOf("photo.png"));
    ASSERT_FALSE(row.thumbnail.isEmpty());
    EXPECT_EQ(row.icon, QStringLiteral("assets/images/img.png")) << "the stand-in when it fails";
    RecordListView* view = m_list->view();
    // A 40 x 30 picture scaled by 0.6 is 24 x 18 and fills the box, 432 pixels in all. The check
    // asks for 20 x 14 = 280 of them, which leaves room for blended edges.
    const QRect icon = view->geometry(view->rowRect(rowOf("photo.png"))).icon;
    // Shown fitted into the icon's box (24 x 18) once it has come.
    EXPECT_TRUE(waitUntil([&] { return test::pixelsOfColour(view->viewport(), icon, green) >= 20 * 14; }))
        << test::pixelsOfColour(view->viewport(), icon, green);
}

TEST_F(RecycleBinPageTest, ToolbarButtonsAreDisabledWhileNothingIsSelected) {
    deleted({"a.txt", "b.txt"});
    showBin();
    EXPECT_FALSE(m_list->restoreButton()->isEnabled());
    EXPECT_FALSE(m_list->purgeButton()->isEnabled());
    m_list->toggleRow(0);
    EXPECT_TRUE(m_list->restoreButton()->isEnabled());
    EXPECT_TRUE(m_list->purgeButton()->isEnabled());
    m_list->toggleRow(0);
    EXPECT_FALSE(m_list->restoreButton()->isEnabled());
    // Calls the method directly with no rows, which the disabled button would not allow, to check
    // that the method has its own guard against an empty list.
    m_list->restoreRows({});
    EXPECT_EQ(OverlayLayer::currentConfirm(), nullptr) << "no rows, no question";
}

TEST_F(RecycleBinPageTest, TheRowsDeleteButtonOnAnUnselectedRowSendsOnlyThatRow) {
    deleted({"a.txt", "b.txt", "c.txt"});
    showBin();
    // a.txt and b.txt are selected only to show that the button on c.txt leaves the selection out
    // of its request.
    m_list->toggleRow(rowOf("a.txt"));
    m_list->toggleRow(rowOf("b.txt"));
    RecordListView* view = m_list->view();
    // The row buttons act on the hovered row, so the hover has to be set before a button is used.
    view->setHoverRow(rowOf("c.txt"));
    EXPECT_EQ(view->rowButton(RecycleBinPage::Purge)->accessibleName(), QStringLiteral("彻底删除"));
    EXPECT_EQ(view->rowButton(RecycleBinPage::Restore)->accessibleName(), QStringLiteral("恢复"));
    // The id is read now because the row is gone from the model once the delete has succeeded.
    const QString c = idOf("c.txt");
    view->rowButton(RecycleBinPage::Purge)->click();
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要彻底删除选中的 1 个项目吗？此操作不可恢复。"));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("删除成功")); }));
    EXPECT_EQ(lastBody("/files/deleteRecycleBinByIds"),
              QStringLiteral(R"({"ids":["%1"]})").arg(c).toStdString());
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("删除中..."));
    // The notice can come before the new listing, so the rows are polled for. b.txt was deleted
    // after a.txt and is expected above it.
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList({"b.txt", "a.txt"}); }));
    EXPECT_EQ(store().trashedCount(m_userId), 2);
}

TEST_F(RecycleBinPageTest, RestoringTheSelectionSendsItInOrderAndListsPageOneAgain) {
    const auto folder = store().createFolder(m_userId, std::nullopt, "docs").id;
    deleted({"a.txt", "b.txt"}, folder);
    showBin();
    // Both ids are needed for the body check below, when the rows have already left the bin.
    const QString a = idOf("a.txt"), b = idOf("b.txt");
    m_list->toggleRow(rowOf("a.txt"));
    m_list->toggleRow(rowOf("b.txt"));
    m_list->restoreButton()->click();
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要恢复选中的 2 个项目吗？"));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("恢复成功")); }));
    // The ids follow the order of selection, a.txt then b.txt, and not the order of the rows,
    // which puts the later deletion first.
    EXPECT_EQ(lastBody("/files/recycleRecycleBinByIds"),
              QStringLiteral(R"({"ids":["%1","%2"]})").arg(a, b).toStdString());
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("恢复中..."));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(m_list->selection().isEmpty());
    // The first 1 is the load when the page was shown, the second the reload after the restore.
    EXPECT_EQ(pagesAsked("/files/getRecycleBinList"), (std::vector<int>{1, 1}));
    EXPECT_EQ(m_list->shownTableState(), m_list->emptyState());
    EXPECT_EQ(store().list(m_userId, folder, 1, 20).items.size(), 2u) << "back in their folder";
}

TEST_F(RecycleBinPageTest, ARefusalShowsTheServicesMessage) {
    deleted({"a.txt"});
    showBin();
    m_list->selectRow(0);
    // Someone else emptied the bin meanwhile.
    store().purge(m_userId, {m_list->model()->row(0).id.toLongLong()});
    m_list->purgeButton()->click();
    confirmShown();
    // The loading notice is dismissed after a refusal too, so this count marks the end of the
    // flow. The counter checked below is then final.
    ASSERT_TRUE(waitUntil([&] { return m_feedback.dismissals == 1; }));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("回收站中不存在该文件"));
    // The row was purged in the store behind the page's back, yet the page does not reload by
    // itself.
    EXPECT_EQ(m_list->refreshCounter(), 0) << "nothing is refreshed after a refusal";
}

TEST_F(RecycleBinPageTest, APageOfExactlyTwentyLeadsToOneMoreRequest) {
    QStringList names;
    // Twenty files fill a page of size 20 exactly, so the page cannot tell from the count that the
    // list has ended.
    for (int i = 0; i < 20; ++i)
        names.append(QStringLiteral("f%1.txt").arg(i));
    deleted(names);
    showBin();
    scrollListToEnd();
    // Scrolling to the end asks for page 2, which comes back empty and so ends the paging.
    ASSERT_TRUE(waitUntil([&] { return pagesAsked("/files/getRecycleBinList").size() == 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(lastBody("/files/getRecycleBinList"), R"({"page":2,"pageSize":20})");
    scrollListToEnd();
    // The absence of a request cannot be waited for, so the test gives a wrong third one 200 ms to
    // show up.
    test::spin(200);
    EXPECT_EQ(pagesAsked("/files/getRecycleBinList"), (std::vector<int>{1, 2}));
    EXPECT_FALSE(m_list->moreIndicator()->isVisible());
}

TEST_F(RecycleBinPageTest, KeyboardHabits) {
    deleted({"a.txt", "b.txt"});
    showBin();
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_list->selection().size(), 2);
    EXPECT_TRUE(m_list->selectAllBox()->isChecked());
    // The key opens the same question as the toolbar button, for both selected rows.
    key(Qt::Key_Delete);
    ConfirmDialog* confirm = OverlayLayer::currentConfirm();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->message(), QStringLiteral("确定要彻底删除选中的 2 个项目吗？此操作不可恢复。"));
    confirm->reject();
    key(Qt::Key_F5);
    // The rejected question has not refreshed anything, so F5 alone accounts for the 1. The reload
    // also drops the selection and unticks the select-all box.
    EXPECT_EQ(m_list->refreshCounter(), 1);
    EXPECT_TRUE(settled());
    EXPECT_TRUE(m_list->selection().isEmpty());
    EXPECT_FALSE(m_list->selectAllBox()->isChecked());
}

} // namespace
} // namespace zelvo
