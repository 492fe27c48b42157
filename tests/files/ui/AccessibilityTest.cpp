// What a screen reader finds through QAccessible: the list pages' rows with the actions the mouse
// has on them, and the upload menu as a menu with items.
#include "ListPagesFixture.h"

#include "files/ui/FileListView.h"
#include "files/ui/FilesToolbar.h"
#include "files/ui/RecycleBinPage.h"
#include "widgets/RowSelection.h"

#include <QAccessible>
#include <QFrame>

namespace zelvo {
namespace {

using test::waitUntil;

// Gives null both when the view has no interface and when the row does not exist, so callers
// assert on the result.
QAccessibleInterface* rowOfView(QWidget* view, int row) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    return list ? list->child(row) : nullptr;
}

QStringList actionsOf(QAccessibleInterface* item) {
    return item && item->actionInterface() ? item->actionInterface()->actionNames() : QStringList{"<none>"};
}

// Serves both kinds of list page: showPage() brings up the files page as m_page, and show() brings
// up the recycle bin page as m_list.
class AccessibilityTest : public test::ListPageFixture<RecycleBinPage> {
protected:
    // The base set-up runs first because store() and m_userId come from the base fixture.
    // inner.txt lies inside docs, so the root has two rows.
    void SetUp() override {
        ListPageFixture::SetUp();
        m_folder = store().createFolder(m_userId, std::nullopt, "docs").id;
        store().createFile(m_userId, std::nullopt, "a.txt", "aaa");
        store().createFile(m_userId, m_folder, "inner.txt", "i");
    }
    std::int64_t m_folder = 0;
};

TEST_F(AccessibilityTest, FileRowsOfferOpenSelectAndTheHoverButtons) {
    showPage();
    QWidget* view = m_page->view();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);

    const int fileRow = rowNamed("a.txt");
    QAccessibleInterface* file = list->child(fileRow);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->role(), QAccessible::ListItem);
    EXPECT_TRUE(file->text(QAccessible::Name).startsWith(QStringLiteral("a.txt，3 B")))
        << file->text(QAccessible::Name).toStdString();
    // The tree must agree in both directions: child() and indexOfChild() are inverses, and the row
    // names the list as its parent.
    EXPECT_EQ(list->indexOfChild(file), fileRow);
    EXPECT_EQ(file->parent(), list);
    // The order is part of the check: the two standard actions come first, then the three that the
    // hover buttons offer.
    EXPECT_EQ(actionsOf(file),
              (QStringList{QAccessibleActionInterface::pressAction(),
                           QAccessibleActionInterface::toggleAction(), "分享", "下载", "重命名"}));
    // The press action keeps Qt's standard name, so assistive tools recognise it, and its
    // description says what pressing does here.
    EXPECT_EQ(file->actionInterface()->localizedActionDescription(QAccessibleActionInterface::pressAction()),
              QStringLiteral("打开"));
    EXPECT_EQ(list->child(fileRow), file) << "the same object each time";

    // The action goes through the page's own selection, and the checked state is read back from
    // there.
    file->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(m_page->selection(), QList<int>{fileRow});
    EXPECT_TRUE(file->state().checked);
    EXPECT_TRUE(file->rect().isValid());

    QList<FileEntry> downloads;
    QObject::connect(m_page, &FilesPage::downloadRequested, m_page,
                     [&](const QList<FileEntry>& e) { downloads = e; });
    // The signal has to arrive before doAction() returns, since the next line reads downloads
    // without waiting.
    file->actionInterface()->doAction(QStringLiteral("下载"));
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0].name, QStringLiteral("a.txt"));

    // Pressing a folder row opens it, like a double click; its rows replace the old ones.
    list->child(rowNamed("docs"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QString::number(m_folder));
    ASSERT_EQ(list->childCount(), 1);
    // The row is fetched again with child(0), because the earlier file interface stood for a row
    // of the listing now replaced. The list interface itself stays in use.
    EXPECT_TRUE(list->child(0)->text(QAccessible::Name).startsWith(QStringLiteral("inner.txt")));
}

TEST_F(AccessibilityTest, TheUploadMenuIsAMenuOfItems) {
    showPage();
    int filesAsked = 0;
    QObject::connect(m_page, &FilesPage::uploadFilesRequested, m_page, [&] { ++filesAsked; });
    m_page->openUploadMenu();
    QFrame* menu = m_page->uploadMenu();
    ASSERT_NE(menu, nullptr);
    QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->role(), QAccessible::PopupMenu);
    QStringList items;
    QAccessibleInterface* uploadFiles = nullptr;
    // Children with another role are skipped, so the comparison below covers just the entries a
    // user can choose.
    for (int i = 0; i < popup->childCount(); ++i) {
        QAccessibleInterface* item = popup->child(i);
        if (item->role() != QAccessible::MenuItem)
            continue;
        items.append(item->text(QAccessible::Name));
        if (item->text(QAccessible::Name) == QStringLiteral("上传文件"))
            uploadFiles = item;
    }
    EXPECT_EQ(items, (QStringList{"上传文件", "上传文件夹"}));
    ASSERT_NE(uploadFiles, nullptr);
    // A menu entry can be pressed but not toggled, unlike a row of the list.
    EXPECT_EQ(actionsOf(uploadFiles), QStringList{QAccessibleActionInterface::pressAction()});
    uploadFiles->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(filesAsked, 1);
}

TEST_F(AccessibilityTest, RecycleBinRowsOfferSelectRestoreAndDelete) {
    const auto gone = store().createFile(m_userId, std::nullopt, "gone.txt", "g").id;
    // The file is created and trashed before the page is shown, so it is already in the bin's
    // first listing.
    store().trash(m_userId, {gone});
    RecycleBinPage::Services services;
    services.files = m_service;
    // The page gets a plain pointer; the cache stays owned by the fixture.
    services.cache = m_cache.get();
    services.feedback = &m_feedback;
    show(std::move(services));
    QAccessibleInterface* row = rowOfView(m_list->view(), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->text(QAccessible::Name).startsWith(QStringLiteral("gone.txt，1 B，")));
    // Rows of the bin have no press action, so the list starts with the toggle.
    EXPECT_EQ(actionsOf(row), (QStringList{QAccessibleActionInterface::toggleAction(), "恢复", "彻底删除"}))
        << "nothing to open in the bin";
    row->actionInterface()->doAction(QStringLiteral("恢复"));
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要恢复选中的 1 个项目吗？"));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("恢复成功")); }));
    // The body is compared as raw text: the id is sent as a JSON string inside an array, such as
    // {"ids":["12"]}, although the store holds it as an integer.
    EXPECT_EQ(lastBody("/files/recycleRecycleBinByIds"), R"({"ids":[")" + std::to_string(gone) + R"("]})");
    ASSERT_TRUE(settled());
}

} // namespace
} // namespace zelvo
