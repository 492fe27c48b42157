/*
 * Drives FilesPage in a window against the fixture's test server and checks both what the page
 * shows and what it sends. A test typically seeds the store, calls showPage(), acts through page
 * methods, clicks or keys, waits with waitSettled() or waitUntil(), and then reads rows, crumbs,
 * notices and request bodies. Folders that a test adds must be in the store before the listing
 * that should show them is loaded. Flows that ask for a name need answerNextDialog() first, since
 * await() returns when the flow is over. The second namespace block covers layout, empty states,
 * focus and keys.
 */
#include "FilesUiFixture.h"

#include "files/FileFlows.h"
#include "files/FileListing.h"
#include "files/ui/BreadcrumbBar.h"
#include "files/ui/DirectLinkDialog.h"
#include "files/ui/FileListView.h"
#include "files/ui/FileRowDelegate.h"
#include "files/ui/FolderPicker.h"
#include "widgets/RowSelection.h"
#include "widgets/TextInputDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace zelvo {
namespace {

using test::await;
using test::waitUntil;

// The root holds the folders 文档 and 图片 and three files; 文档 holds 内层 and 报告.docx; 内层 holds 最深 and
// 报告草稿.txt. Tests rely on these names: 报告 matches two files at different depths, and 内 matches one
// folder. A new entry containing either text, or another one at the root, changes the expected
// counts and row numbers.
class FilesPageTest : public test::FilesUiFixture {
protected:
    void SetUp() override {
        FilesUiFixture::SetUp();
        auto& s = store();
        m_docs = s.createFolder(m_userId, std::nullopt, "文档").id;
        m_pics = s.createFolder(m_userId, std::nullopt, "图片").id;
        m_inner = s.createFolder(m_userId, m_docs, "内层").id;
        s.createFolder(m_userId, m_inner, "最深").id;
        s.createFile(m_userId, m_docs, "报告.docx", "r");
        s.createFile(m_userId, m_inner, "报告草稿.txt", "d");
        s.createFile(m_userId, std::nullopt, "a.txt", "aaa");
        s.createFile(m_userId, std::nullopt, "b.zip", "bbb");
        s.createFile(m_userId, std::nullopt, "c.png", "ccc");
    }

    // Opens a row of the current listing and waits for the new one. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void open(const QString& name) {
        const int row = rowNamed(name);
        ASSERT_GE(row, 0) << name.toStdString();
        m_page->activateRow(row);
        ASSERT_TRUE(waitSettled());
    }

    // The store uses integer ids, while the page and the requests use strings, so comparisons
    // convert them with QString::number or std::to_string.
    std::int64_t m_docs = 0, m_pics = 0, m_inner = 0;
};

TEST_F(FilesPageTest, RootListsTheTopFolderWithAPlainRootCrumb) {
    showPage();
    // Folders come before files, and 图片 precedes 文档 although it was created second. Tests that use
    // row numbers count in this order: row 0 is 图片, row 2 is a.txt.
    EXPECT_EQ(shownNames(), (QStringList{"图片", "文档", "a.txt", "b.zip", "c.png"}));
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件"));
    EXPECT_FALSE(m_page->breadcrumbs()->crumbs().first().link);
    // The whole body is compared, so a plain listing must not carry a "name" key. The root is "-1"
    // and pages start at 1.
    EXPECT_EQ(lastJson("/files/getFilesList"),
              nlohmann::json::parse(R"({"parentId":"-1","page":1,"pageSize":20})"));
    EXPECT_EQ(m_page->view()->model()->rowCount(), 5);
    // The state shown is the container around the view, not the view itself, hence parentWidget().
    EXPECT_EQ(m_page->shownTableState(), m_page->view()->parentWidget());
}

// Opening from the root adds no crumb for the root; a sub-folder adds one for its parent; a
// folder crumb cuts the trail back.
TEST_F(FilesPageTest, FolderNavigationFollowsTheTrail) {
    showPage();
    open("文档");
    // The trail holds what lies between the root and the current folder. The bar adds the root in
    // front and the current folder at the end, so it shows two crumbs while the trail is empty.
    EXPECT_TRUE(m_page->breadcrumbTrail().isEmpty());
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 文档"));
    EXPECT_TRUE(m_page->breadcrumbs()->crumbs().first().link);
    EXPECT_EQ(lastJson("/files/getFilesList")["parentId"], std::to_string(m_docs));

    open("内层");
    ASSERT_EQ(m_page->breadcrumbTrail().size(), 1);
    EXPECT_EQ(m_page->breadcrumbTrail()[0].id, QString::number(m_docs));
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 文档 > 内层"));
    open("最深");
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 文档 > 内层 > 最深"));

    // Crumbs count from the root as 0, so 1 is 文档 here. Trail entries leave the root out and are
    // numbered one lower: the same folder is breadcrumbTrail()[0].
    m_page->breadcrumbs()->click(1); // 文档
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QString::number(m_docs));
    EXPECT_TRUE(m_page->breadcrumbTrail().isEmpty());
    EXPECT_EQ(shownNames(), (QStringList{"内层", "报告.docx"}));

    m_page->breadcrumbs()->click(0);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件"));
}

// A cached listing is shown again without a request.
TEST_F(FilesPageTest, ReturningToACachedFolderSendsNothing) {
    showPage();
    open("文档");
    // Counted after the root and 文档 have both been fetched, so an equal number afterwards means
    // that the root came from the cache.
    const int before = requestsTo("/files/getFilesList");
    m_page->clickRootCrumb();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(requestsTo("/files/getFilesList"), before);
    EXPECT_EQ(shownNames().size(), 5);
}

TEST_F(FilesPageTest, SearchCoversTheDriveAndLeavesThroughItsCrumbs) {
    showPage();
    open("文档");
    m_page->searchField()->setText(QStringLiteral("  报告 "));
    m_page->searchButton()->click();
    ASSERT_TRUE(waitSettled());
    // The search is sent with the root as parent although 文档 is open, and the keyword is trimmed
    // before it is sent or stored.
    EXPECT_EQ(lastJson("/files/getFilesList"),
              nlohmann::json::parse(R"({"parentId":"-1","page":1,"pageSize":20,"name":"报告"})"));
    EXPECT_EQ(m_page->searchKeyword(), QStringLiteral("报告"));
    EXPECT_EQ(m_page->currentFolderId(), QString::number(m_docs)); // a search keeps the folder
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 搜索：报告"));
    // One match lies in 文档 and the other deeper in 内层.
    EXPECT_EQ(shownNames().size(), 2);

    // An empty keyword shows the folder of before again.
    m_page->submitSearch(QStringLiteral("   "));
    ASSERT_TRUE(waitSettled());
    // This works because the search left the current folder at 文档; clearing the keyword is enough
    // to get back.
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 文档"));
    EXPECT_EQ(shownNames(), (QStringList{"内层", "报告.docx"}));

    // Opening a folder from results puts a "搜索结果" crumb before it...
    m_page->submitSearch(QStringLiteral("内"));
    ASSERT_TRUE(waitSettled());
    open("内层");
    ASSERT_EQ(m_page->breadcrumbTrail().size(), 1);
    EXPECT_TRUE(m_page->breadcrumbTrail()[0].isSearch());
    EXPECT_EQ(m_page->breadcrumbTrail()[0].searchKeyword, QStringLiteral("内"));
    // Opening a folder ends the search. The keyword now lives in the trail entry, from which the
    // crumb restores it below.
    EXPECT_EQ(m_page->searchKeyword(), QString());
    EXPECT_EQ(m_page->searchField()->text(), QString());
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 搜索结果 > 内层"));

    // ...and that crumb shows the same results again, at the root.
    m_page->breadcrumbs()->click(1);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->searchKeyword(), QStringLiteral("内"));
    EXPECT_EQ(m_page->searchField()->text(), QStringLiteral("内"));
    // Unlike a typed search, which keeps the folder it started from, coming back through the crumb
    // makes the root the current folder.
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    EXPECT_TRUE(m_page->breadcrumbTrail().isEmpty());
    EXPECT_EQ(m_page->breadcrumbs()->text(), QStringLiteral("全部文件 > 搜索：内"));
    EXPECT_EQ(shownNames(), (QStringList{"内层"}));
}

// The rename's "parentId" is the folder shown when the search started, and the root after a
// return through a search crumb.
TEST_F(FilesPageTest, RenameAfterSearchSendsTheFolderTheSearchStartedFrom) {
    showPage();
    open("文档");
    m_page->submitSearch(QStringLiteral("草稿"));
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(shownNames(), (QStringList{"报告草稿.txt"}));
    // The answer is prepared before renameRow(), because await() does not return until the dialog
    // has been answered and the flow has ended.
    answerNextDialog(QStringLiteral("新草稿.txt"));
    await(m_page->renameRow(0));
    auto body = lastJson("/files/updateFileName");
    // The file itself lies in 内层, so this id is neither its real parent nor the root that was
    // searched.
    EXPECT_EQ(body["parentId"], std::to_string(m_docs));
    EXPECT_EQ(body["name"], "新草稿.txt");
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("重命名成功"));
    // A successful rename counts as one refresh, and the search is run again. The new name still
    // contains 草稿, so the row stays in the results.
    EXPECT_EQ(m_page->refreshCounter(), 1);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(shownNames(), (QStringList{"新草稿.txt"}));

    // Through the search crumb: the root is the shown folder.
    m_page->submitSearch(QStringLiteral("内"));
    ASSERT_TRUE(waitSettled());
    open("内层");
    // Trail entry 0 is the search crumb, since the folder was opened from results. After the click
    // the results are shown again and row 0 is 内层.
    m_page->clickTrailCrumb(0);
    ASSERT_TRUE(waitSettled());
    answerNextDialog(QStringLiteral("内层二"));
    await(m_page->renameRow(0));
    EXPECT_EQ(lastJson("/files/updateFileName")["parentId"], "-1");
}

TEST_F(FilesPageTest, RenameGuardsStopBeforeAnyRequest) {
    showPage();
    const int row = rowNamed("a.txt");
    // An input of nullopt is a cancelled dialog and ends silently. A string, even a blank one, is
    // a confirmed answer and gets a notice when refused.
    struct Case {
        std::optional<QString> input;
        QString notice; // "" : no notice
    };
    // Trimming comes before both checks: three spaces count as empty, and "  a.txt " equals the
    // present name.
    const QList<Case> cases{{std::nullopt, {}},
                            {QStringLiteral("   "), QStringLiteral("名称不能为空")},
                            {QStringLiteral("  a.txt "), QStringLiteral("名称未改变")}};
    for (const Case& c : cases) {
        // Cleared for each case, since the comparison is with the whole list of notices and not
        // just the last one.
        m_feedback.notices.clear();
        answerNextDialog(c.input);
        await(m_page->renameRow(row));
        EXPECT_EQ(m_feedback.notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    }
    EXPECT_EQ(requestsTo("/files/updateFileName"), 0);
}

TEST_F(FilesPageTest, NewFolderIsCreatedInTheShownFolderAndListed) {
    showPage();
    open("文档");
    answerNextDialog(QStringLiteral("  计划 "));
    await(m_page->newFolder());
    // The name is trimmed, and the parent is the folder on screen rather than the root.
    EXPECT_EQ(lastJson("/files/createFolder"),
              nlohmann::json::parse(R"({"name":"计划","parentId":")" + std::to_string(m_docs) + R"("})"));
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("加载中..."));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("创建成功"));
    ASSERT_TRUE(waitSettled());
    EXPECT_TRUE(shownNames().contains(QStringLiteral("计划")));

    // An empty QString is a confirmed empty name, not a cancel, so a notice is expected. The count
    // of requests stays at the 1 from above.
    answerNextDialog(QString());
    await(m_page->newFolder());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("名称不能为空"));
    EXPECT_EQ(requestsTo("/files/createFolder"), 1);
}

TEST_F(FilesPageTest, SelectionGroupShowsItsButtonsByCount) {
    showPage();
    EXPECT_TRUE(m_page->actionTitles().isEmpty());
    m_page->selectRow(2);
    // Rename and copy direct link work on a single item; they disappear as soon as a second row is
    // ticked.
    EXPECT_EQ(m_page->actionTitles(),
              (QStringList{"下载", "分享", "重命名", "复制", "移动", "复制直链", "删除"}));
    m_page->toggleRow(3);
    EXPECT_EQ(m_page->actionTitles(), (QStringList{"下载", "分享", "复制", "移动", "删除"}));
    EXPECT_EQ(m_page->selection(), (QList<int>{2, 3}));
    // A click on a selected row keeps the selection; on another row it becomes that row.
    m_page->selectRow(3);
    EXPECT_EQ(m_page->selection(), (QList<int>{2, 3}));
    // Row 0 was not selected, so the two ticked rows are replaced. Clicking row 3 before kept both
    // because it was one of them.
    m_page->selectRow(0);
    EXPECT_EQ(m_page->selection(), (QList<int>{0}));

    // The header checkbox follows and drives the selection.
    EXPECT_FALSE(m_page->selectAllBox()->isChecked());
    // The box follows the rows in both directions: unticking row 1 of the five clears it, and
    // ticking that row again sets it without a click on the box.
    m_page->selectAllBox()->click();
    EXPECT_EQ(m_page->selection().size(), 5);
    m_page->toggleRow(1);
    EXPECT_FALSE(m_page->selectAllBox()->isChecked());
    m_page->toggleRow(1);
    EXPECT_TRUE(m_page->selectAllBox()->isChecked());
    m_page->selectAllBox()->click();
    EXPECT_TRUE(m_page->selection().isEmpty());
    EXPECT_TRUE(m_page->actionTitles().isEmpty());
}

// The ticks live in the view's selection model, which is what the rows are painted from.
TEST_F(FilesPageTest, TicksAreTheViewsSelection) {
    showPage();
    // Fetched once and read again after open(), so the view has to keep the same selection model
    // when a new listing arrives.
    QItemSelectionModel* ticks = m_page->view()->selectionModel();
    m_page->toggleRow(3);
    m_page->toggleRow(1);
    EXPECT_TRUE(ticks->isRowSelected(1) && ticks->isRowSelected(3));
    EXPECT_EQ(ticks->selectedRows().size(), 2);
    EXPECT_EQ(m_page->selection(), (QList<int>{3, 1})); // the order chosen stays
    // A new listing drops the ticks.
    open("文档");
    EXPECT_FALSE(ticks->hasSelection());
    EXPECT_TRUE(m_page->selection().isEmpty());
    EXPECT_FALSE(m_page->selectAllBox()->isChecked());
}

// Rows of a page that arrives after "select all" are not selected: the box no longer claims all.
TEST_F(FilesPageTest, SelectAllBoxClearsWhenAnotherPageAddsRows) {
    // Created before showPage(), so the folder is already in the root listing that open()
    // searches. 45 files make pages of 20, 20 and 5.
    const auto many = store().createFolder(m_userId, std::nullopt, "四十五").id;
    for (int i = 0; i < 45; ++i)
        store().createFile(m_userId, many,
                           QStringLiteral("m%1.txt").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "m");
    showPage();
    open("四十五");
    // Select all covers the rows loaded so far, here the first page of 20, and not the 45 files of
    // the folder.
    ASSERT_EQ(shownNames().size(), 20);
    m_page->selectAllBox()->click();
    ASSERT_TRUE(m_page->selectAllBox()->isChecked());
    ASSERT_EQ(m_page->selection().size(), 20);

    scrollToEnd();
    ASSERT_TRUE(waitUntil([&] { return shownNames().size() == 40; }));
    EXPECT_FALSE(m_page->selectAllBox()->isChecked());
    EXPECT_EQ(m_page->selection().size(), 20); // the rows ticked stay ticked
    // Row 20 is the first row of the second page.
    EXPECT_FALSE(m_page->view()->selectionModel()->isRowSelected(20));
    EXPECT_FALSE(m_page->actionTitles().isEmpty());

    // Ticking it again takes in the new rows.
    m_page->selectAllBox()->click();
    EXPECT_TRUE(m_page->selectAllBox()->isChecked());
    EXPECT_EQ(m_page->selection().size(), 40);
}

TEST_F(FilesPageTest, RowClicksSelectAndCheckboxesToggle) {
    showPage();
    FileListView* view = m_page->view();
    // Rows 1 and 3 are used through their rectangles. A click in the middle of a row selects it
    // alone, while a click at x = 20 hits its checkbox and toggles it, so the selection goes {1},
    // {1, 3}, {3}.
    const QRect row1 = view->rowRect(1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(m_page->selection(), (QList<int>{1}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, view->rowRect(3).center().y()));
    EXPECT_EQ(m_page->selection(), (QList<int>{1, 3}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, row1.center().y()));
    EXPECT_EQ(m_page->selection(), (QList<int>{3}));
    // Double-clicking an archive only selects it.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->rowRect(rowNamed("b.zip")).center());
    // An archive is neither a folder to open nor something that changes the listing; the double
    // click leaves the root shown and b.zip as the one selected row.
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    EXPECT_EQ(m_page->selection(), (QList<int>{rowNamed("b.zip")}));
}

TEST_F(FilesPageTest, DoubleClickOpensFoldersAndHandsMediaToThePreview) {
    showPage();
    QList<FileEntry> previews;
    QObject::connect(m_page, &FilesPage::previewRequested, m_page,
                     [&](const FileEntry& e) { previews.append(e); });
    m_page->activateRow(rowNamed("c.png"));
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].name, QStringLiteral("c.png"));
    // A text file gives no preview, so the count stays at the 1 from the picture.
    m_page->activateRow(rowNamed("a.txt"));
    EXPECT_EQ(previews.size(), 1);
    open("图片");
    EXPECT_EQ(m_page->currentFolderId(), QString::number(m_pics));
}

TEST_F(FilesPageTest, HoverButtonsFollowThePointerAndHaveNames) {
    showPage();
    FileListView* view = m_page->view();
    QTest::mouseMove(view->viewport(), view->rowRect(2).center());
    // The buttons appear after the move has been processed, so their row is polled. It is the row
    // under the pointer, not the selected one.
    ASSERT_TRUE(waitUntil([&] { return view->hoverButtonsRow() == 2; }));
    // rowButton() takes a kind of button and no row: the view has one set of buttons, which it
    // shows on the hovered row.
    QToolButton* rename = view->rowButton(FileListView::RowButton::Rename);
    EXPECT_TRUE(rename->isVisible());
    EXPECT_EQ(rename->accessibleName(), QStringLiteral("重命名"));
    EXPECT_EQ(view->rowButton(FileListView::RowButton::Share)->accessibleName(), QStringLiteral("分享"));
    EXPECT_EQ(view->rowButton(FileListView::RowButton::Download)->accessibleName(), QStringLiteral("下载"));
    EXPECT_EQ(m_page->refreshButton()->accessibleName(), QStringLiteral("刷新"));
    EXPECT_EQ(m_page->searchButton()->accessibleName(), QStringLiteral("搜索"));

    // A row button first selects its row.
    QList<FileEntry> downloads;
    QObject::connect(m_page, &FilesPage::downloadRequested, m_page,
                     [&](const QList<FileEntry>& e) { downloads = e; });
    view->rowButton(FileListView::RowButton::Download)->click();
    // Nothing was selected before, so the selection of row 2 comes from the button click itself.
    EXPECT_EQ(m_page->selection(), (QList<int>{2}));
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0].name, shownNames()[2]);

    // No hover buttons while an internal drag runs.
    m_page->beginInternalDrag(2);
    EXPECT_FALSE(view->rowButton(FileListView::RowButton::Rename)->isVisible());
    // Ends the drag begun above, since the page keeps that state until it is told.
    m_page->endInternalDrag();
}

TEST_F(FilesPageTest, DeleteAsksThenSendsTheSelectionInOrder) {
    showPage();
    // With nothing selected no dialog opens and nothing is sent.
    m_page->deleteSelection();
    EXPECT_EQ(OverlayLayer::currentConfirm(), nullptr);

    const QString c = QStringLiteral("c.png"), a = QStringLiteral("a.txt");
    // The ids are read now because both rows are gone once the listing reloads.
    const QString cId = m_page->shownEntries()[rowNamed(c)].id, aId = m_page->shownEntries()[rowNamed(a)].id;
    // c.png is ticked before a.txt although it stands below it, so the body shows which order is
    // used: the order of ticking, not that of the rows.
    m_page->toggleRow(rowNamed(c));
    m_page->toggleRow(rowNamed(a));
    sendKey(Qt::Key_Delete);
    ConfirmDialog* confirm = OverlayLayer::currentConfirm();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->message(), QStringLiteral("确定要删除选中的 2 个项目吗？"));
    // Accepting starts the request; the success notice arrives later, so the test polls for it
    // before it reads the body.
    confirm->accept();
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("删除成功")); }));
    EXPECT_EQ(lastJson("/files/deleteFilesByIds"),
              nlohmann::json::parse(QStringLiteral(R"({"ids":["%1","%2"]})").arg(cId, aId).toStdString()));
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("删除中..."));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(shownNames(), (QStringList{"图片", "文档", "b.zip"}));
    EXPECT_TRUE(m_page->selection().isEmpty());
    EXPECT_EQ(m_page->refreshCounter(), 1);
}

// Paging: a page of exactly 20 leads to one more request; an empty one stops. Pages are asked
// for only when the end of the table is within reach.
TEST_F(FilesPageTest, PagingStopsAfterAShortOrEmptyPage) {
    const auto twenty = store().createFolder(m_userId, std::nullopt, "二十").id;
    const auto many = store().createFolder(m_userId, std::nullopt, "四十五").id;
    for (int i = 0; i < 20; ++i)
        store().createFile(m_userId, twenty,
                           QStringLiteral("t%1.txt").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "t");
    for (int i = 0; i < 45; ++i)
        store().createFile(m_userId, many,
                           QStringLiteral("m%1.txt").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "m");
    showPage();
    // Collects the page numbers requested for one folder, in order. The server's record also holds
    // the root's listings, which the parentId test leaves out.
    const auto pagesAsked = [&](std::int64_t folder) {
        std::vector<int> pages;
        for (const auto& body : bodiesTo("/files/getFilesList")) {
            const auto json = nlohmann::json::parse(body);
            if (json["parentId"] == std::to_string(folder))
                pages.push_back(json["page"].get<int>());
        }
        return pages;
    };

    open("二十");
    EXPECT_EQ(pagesAsked(twenty), (std::vector<int>{1})); // the end is out of reach
    scrollToEnd();
    // The first page was full, so the page cannot know that the folder ends there. Page 2 comes
    // back empty and settles it, and the rows stay at 20.
    ASSERT_TRUE(waitUntil([&] { return pagesAsked(twenty).size() == 2; }));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(shownNames().size(), 20);
    scrollToEnd();
    // Gives an unwanted request for page 3 time to show up; the check after it would otherwise
    // pass too early.
    test::spin(200);
    EXPECT_EQ(pagesAsked(twenty), (std::vector<int>{1, 2}));

    m_page->clickRootCrumb();
    ASSERT_TRUE(waitSettled());
    open("四十五");
    // Each pass loads one more page: pass 0 waits for more than 20 rows, pass 1 for more than 40.
    // The limit of five passes and the ignored wait result keep a stuck list from hanging the
    // test; the row count below then fails.
    for (int i = 0; i < 5 && shownNames().size() < 45; ++i) {
        scrollToEnd();
        waitUntil([&] { return m_page->view()->model()->rowCount() > 20 * (i + 1); }, 2000);
        waitSettled();
    }
    EXPECT_EQ(shownNames().size(), 45);
    // Page 3 brings 5 rows, fewer than 20, so no page 4 is asked for.
    EXPECT_EQ(pagesAsked(many), (std::vector<int>{1, 2, 3}));
    // The zero-padded names sort as they were numbered, so the first and last names show that the
    // pages were appended in order.
    EXPECT_EQ(shownNames().first(), QStringLiteral("m00.txt"));
    EXPECT_EQ(shownNames().last(), QStringLiteral("m44.txt"));
}

TEST_F(FilesPageTest, RefreshReloadsPageOneEvenWhenCached) {
    showPage();
    m_page->selectRow(0);
    // The root is cached by now, so the one extra request shows that the button goes past the
    // cache.
    const int before = requestsTo("/files/getFilesList");
    m_page->refreshButton()->click();
    // Checked before waiting: the selection is dropped on the click, not when the answer arrives.
    EXPECT_TRUE(m_page->selection().isEmpty());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(requestsTo("/files/getFilesList"), before + 1);
    EXPECT_EQ(lastJson("/files/getFilesList")["page"], 1);
    EXPECT_FALSE(m_cache->contains(filesListingKey(QStringLiteral("-1"), 0, {})));
}

TEST_F(FilesPageTest, DraggingMovesOntoFolderRowsWithItsGuards) {
    showPage();
    // These row numbers stay valid until the move at the end, because the refused drops do not
    // reload the listing.
    const int docs = rowNamed("文档"), pics = rowNamed("图片");
    const int a = rowNamed("a.txt"), b = rowNamed("b.zip");

    // A selected row drags the whole selection; dropping on a selected folder is refused.
    m_page->toggleRow(docs);
    m_page->toggleRow(a);
    m_page->beginInternalDrag(a);
    // The dragged row belongs to the selection, so both rows travel, in the order they were
    // ticked. That makes 文档 part of its own drop target and the drop is refused.
    EXPECT_EQ(m_page->draggedSet(), (QList<int>{docs, a}));
    await(m_page->dropOnRow(docs));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("目标文件夹不能包含自身"));
    await(m_page->dropOnRow(b));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("目标不是文件夹"));
    m_page->endInternalDrag();
    // Both refusals happen in the page, before anything is sent.
    EXPECT_EQ(requestsTo("/files/moveFiles"), 0);

    // An unselected row drags alone.
    const QString bId = m_page->shownEntries()[b].id;
    m_page->beginInternalDrag(b);
    EXPECT_TRUE(m_page->internalDragActive());
    // Starting a drag on an unselected row makes that row the selection; the two rows ticked
    // before are neither dragged nor kept.
    EXPECT_EQ(m_page->selection(), (QList<int>{b}));
    EXPECT_EQ(m_page->draggedSet(), (QList<int>{b}));
    await(m_page->dropOnRow(pics));
    m_page->endInternalDrag();
    EXPECT_FALSE(m_page->internalDragActive());
    EXPECT_EQ(lastJson("/files/moveFiles"),
              nlohmann::json::parse(QStringLiteral(R"({"ids":["%1"],"parentId":"%2"})")
                                        .arg(bId, QString::number(m_pics))
                                        .toStdString()));
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("操作中..."));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("移动成功"));
    EXPECT_EQ(m_page->refreshCounter(), 1);
    // A finished move clears the selection and counts as one refresh; b.zip then leaves the
    // listing once the reload has settled.
    EXPECT_TRUE(m_page->selection().isEmpty());
    ASSERT_TRUE(waitSettled());
    EXPECT_FALSE(shownNames().contains(QStringLiteral("b.zip")));
}

// The view's own drag events: a drop target while over a folder, the drop itself, the hint.
TEST_F(FilesPageTest, DropEventsOnTheViewRunTheMove) {
    showPage();
    FileListView* view = m_page->view();
    const int a = rowNamed("a.txt"), docs = rowNamed("文档");
    m_page->beginInternalDrag(a);
    QMimeData mime;
    // The internal drag is recognised by its own mime type, and the data is the dragged row's
    // number as text.
    mime.setData(QString::fromLatin1(FileListView::kDragMimeType), QByteArray::number(a));
    const QPoint over = view->rowRect(docs).center();
    QDragEnterEvent enter(over, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events go to the viewport, where a scroll area receives its drag events. sendEvent()
    // delivers them before it returns, so the results can be read at once.
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(m_page->dropTargetName(), QStringLiteral("文档"));
    EXPECT_EQ(view->dropHint(), QStringLiteral("文档"));
    QDropEvent drop(QPointF(over), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    // The drag ends while the move may still be running. The move must have taken its files and
    // target from the drop, because the drag state is cleared here and the success notice is still
    // expected.
    m_page->endInternalDrag();
    EXPECT_EQ(m_page->dropTargetName(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("移动成功")); }));
    EXPECT_EQ(requestsTo("/files/moveFiles"), 1);
    EXPECT_EQ(lastJson("/files/moveFiles")["parentId"], std::to_string(m_docs));
    ASSERT_TRUE(waitSettled());
    EXPECT_FALSE(shownNames().contains(QStringLiteral("a.txt")));
}

TEST_F(FilesPageTest, DragImageNamesOneRowOrCountsSeveral) {
    showPage();
    const FileEntry entry = m_page->shownEntries()[0];
    const QPixmap one = FileListView::dragImage(entry, 1);
    // The same entry is drawn with a count of 3, so a difference in width comes from the count and
    // not from the name.
    const QPixmap three = FileListView::dragImage(entry, 3);
    EXPECT_FALSE(one.isNull());
    // " 等" and the badge make the picture of several rows wider.
    EXPECT_GT(three.width(), one.width());
}

TEST_F(FilesPageTest, DesktopDragShowsTheOverlayAndHandsOverTheDrop) {
    showPage();
    QList<QUrl> dropped;
    QString folder;
    QObject::connect(m_page, &FilesPage::itemsDropped, m_page,
                     [&](const QList<QUrl>& items, const QString&, const QString& f) {
                         dropped = items;
                         folder = f;
                     });
    QMimeData mime;
    // URLs without the view's own mime type mark a drag from outside. The event is sent to the
    // page, not to the list's viewport.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_page, &enter);
    EXPECT_TRUE(m_page->desktopDragActive());
    EXPECT_TRUE(m_page->dragOverlay()->isVisible());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_page, &drop);
    // The drop has to clear the drag state and hide the overlay itself, as no leave event follows.
    EXPECT_FALSE(m_page->desktopDragActive());
    EXPECT_FALSE(m_page->dragOverlay()->isVisible());
    ASSERT_EQ(dropped.size(), 1);
    // The drop was on no particular row, so the folder shown is handed over, here the root.
    EXPECT_EQ(folder, QStringLiteral("-1"));
}

TEST_F(FilesPageTest, KeyboardHabitsOfDesktopFileManagers) {
    showPage();
    // Ctrl+A selects every row.
    sendKey(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_page->selection().size(), 5);
    // Enter opens the current row.
    m_page->view()->setCurrentIndex(m_page->view()->model()->index(rowNamed("文档"), 0));
    m_page->selectRow(rowNamed("文档"));
    // Ctrl+A left five rows ticked, and selectRow() on a ticked row keeps the whole selection.
    // setRows() narrows it to 文档, so that Enter acts on one row.
    m_page->rowSelection()->setRows({rowNamed("文档")});
    sendKey(Qt::Key_Return);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QString::number(m_docs));
    // Backspace goes up one crumb.
    sendKey(Qt::Key_Backspace);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    // F2 renames the selected row.
    m_page->selectRow(rowNamed("a.txt"));
    // Prepared before the key is sent, because F2 opens the dialog straight away.
    answerNextDialog(QStringLiteral("a2.txt"));
    sendKey(Qt::Key_F2);
    // sendKey() does not wait for the rename flow, so the request, the notice and the reload are
    // awaited in turn. Otherwise the refresh after the rename could disturb the counter read next.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/files/updateFileName") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("重命名成功")); }));
    ASSERT_TRUE(waitSettled());
    // F5 refreshes.
    const int counter = m_page->refreshCounter();
    sendShortcut(QKeySequence(Qt::Key_F5));
    // Compared with the value just read, since the rename has already raised the counter.
    EXPECT_EQ(m_page->refreshCounter(), counter + 1);
    // Ctrl+F focuses the search box.
    sendShortcut(QKeySequence::Find);
    EXPECT_TRUE(m_page->searchField()->hasFocus());
    // Backspace in the search box edits the text and leaves the folder alone.
    QTest::keyClicks(m_page->searchField(), QStringLiteral("ab"));
    QTest::keyClick(m_page->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(m_page->searchField()->text(), QStringLiteral("a"));
}

TEST_F(FilesPageTest, CopyDirectLinkOpensTheDialogWithTheLink) {
    showPage();
    m_page->selectRow(rowNamed("a.txt"));
    // The flow ends with the dialog still open, so it can be looked up and used after the await.
    await(m_page->copyDirectLink());
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("获取中..."));
    DirectLinkDialog* dialog = m_window->findChild<DirectLinkDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("复制直链"));
    // The reply holds hosts and a path; the finished link must start with a full origin, here that
    // of the test server.
    EXPECT_TRUE(dialog->link().startsWith(QString::fromStdString(m_server->origin())));
    EXPECT_TRUE(dialog->field()->isReadOnly());
    dialog->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dialog->link());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("已复制"));
    // Copying leaves the dialog open; closing it is a separate step.
    EXPECT_TRUE(dialog->isVisible());
    dialog->closeButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(FilesPageTest, DirectLinkWithoutHostsEndsWithTheFailureText) {
    showPage();
    // The reply reports success with code 0 but has no host to build a link from, so the page has
    // to notice this itself.
    m_server->injectFault("/files/getFileDirectUrl",
                          {.body = std::string(R"({"code":0,"msg":"ok","data":{"hosts":[],"url":"/x"}})")});
    m_page->selectRow(rowNamed("a.txt"));
    await(m_page->copyDirectLink());
    // There is no server message to add, so the text ends after the colon and space.
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("获取失败: "));
    EXPECT_EQ(m_window->findChild<DirectLinkDialog*>(), nullptr);
}

TEST_F(FilesPageTest, RefreshAllDirectLinksSendsTheWholeDrive) {
    showPage();
    open("文档");
    m_page->refreshLinksButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.size() == 1; }));
    // The task is sent with the root's id although 文档 is open: the button ignores the current
    // folder.
    EXPECT_EQ(lastJson("/directLink/createCacheTask"), nlohmann::json::parse(R"({"fid":"-1","type":1})"));
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("加载中..."));
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("任务已提交成功,任务完成将会发送到通知中心"));
}

TEST_F(FilesPageTest, RefusedListingShowsTheMessageAndTheError) {
    // Injected before showPage(), so the page's very first listing is refused. The HTTP request
    // itself succeeds; the refusal is the code 7 in the body.
    m_server->injectFault("/files/getFilesList", {.body = std::string(R"({"code":7,"msg":"服务繁忙"})")});
    showPage();
    EXPECT_EQ(m_page->shownTableState(), m_page->errorLabel());
    EXPECT_EQ(m_page->errorLabel()->text(), QStringLiteral("Error: Exception: 服务繁忙"));
    // Each attempt (the first and one retry here) shows the message.
    EXPECT_EQ(m_feedback.notices, (QStringList{"服务繁忙", "服务繁忙"}));
}

TEST_F(FilesPageTest, MalformedEntryFailsTheListingWithItsOwnText) {
    // The size is a string where an integer is needed. The reply reports success, so the failure
    // comes from converting the entry.
    m_server->injectFault(
        "/files/getFilesList",
        {.body = std::string(R"({"code":0,"msg":"ok","data":{"list":[{"ID":"1","size":"big"}]}})")});
    showPage();
    // The expected text is built from field, wanted type and found type. It has no "Exception: "
    // part, unlike the error for a refused listing.
    EXPECT_EQ(m_page->errorLabel()->text(),
              QStringLiteral("Error: ") + conversionErrorText(QStringLiteral("size"),
                                                              QStringLiteral("integer"),
                                                              QStringLiteral("string")));
}

// With the service unreachable every flow ends with "请求错误" and the listing with its error.
TEST_F(FilesPageTest, UnreachableServiceGivesRequestErrors) {
    // Nothing is expected to listen on port 1 of the local host, so connections fail at once and
    // no request reaches the test server.
    auto client = std::make_shared<ApiClient>(clientOptions(QStringLiteral("http://127.0.0.1:1")));
    auto offline = std::make_shared<FileService>(client);
    // The page is built by hand because both services must use the unreachable client:
    // services(offline) covers the file service, and the lambda replaces the direct link service.
    // The window is the parent and so owns the page.
    m_page = new FilesPage(
        [&] {
            auto s = services(offline);
            s.directLinks = std::make_shared<DirectLinkService>(client);
            return s;
        }(),
        m_window.get());
    m_page->resize(1000, 700);
    m_window->show();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->errorLabel()->text(), QStringLiteral("Error: Exception: 请求错误"));
    EXPECT_EQ(m_page->shownTableState(), m_page->errorLabel());
    // The failed listing has already left notices, and the next check compares the whole list.
    m_feedback.notices.clear();
    answerNextDialog(QStringLiteral("新"));
    await(m_page->newFolder());
    EXPECT_EQ(m_feedback.notices, QStringList{"请求错误"});
    await(m_page->refreshDirectLinks());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("请求错误"));
}

TEST_F(FilesPageTest, UploadMenuOpensBelowTheButtonAndStaysInTheWindow) {
    const QSize window(1000, 700);
    // The menu is 150 by 80 and opens 5 below the button: 16 + 32 + 5 = 53. At x = 900 it would
    // end at 1050, so it moves left to 1000 - 150 - 8 = 842. At y = 640 it would end at 757, below
    // the window's 700, so it opens above the button at 555.
    EXPECT_EQ(FilesPage::uploadMenuPosition(QRect(20, 16, 80, 32), window), QPoint(20, 53));
    EXPECT_EQ(FilesPage::uploadMenuPosition(QRect(900, 16, 80, 32), window), QPoint(1000 - 150 - 8, 53));
    EXPECT_EQ(FilesPage::uploadMenuPosition(QRect(20, 640, 80, 32), window), QPoint(20, 640 - 80 - 5));
    showPage();
    m_page->uploadButton()->click();
    ASSERT_NE(m_page->uploadMenu(), nullptr);
    const QStringList items = [&] {
        QStringList texts;
        for (auto* b : m_page->uploadMenu()->findChildren<QPushButton*>())
            texts.append(b->text());
        return texts;
    }();
    EXPECT_EQ(items, (QStringList{"上传文件", "上传文件夹"}));
    QString asked;
    // The signal carries the folder to upload into, which is the folder shown.
    QObject::connect(m_page, &FilesPage::uploadFilesRequested, m_page, [&](const QString& f) { asked = f; });
    m_page->uploadMenu()->findChildren<QPushButton*>().first()->click();
    EXPECT_EQ(asked, QStringLiteral("-1"));
    // The menu goes away after a choice, but not necessarily within the click, so the pointer is
    // polled until it is null.
    EXPECT_TRUE(waitUntil([&] { return m_page->uploadMenu() == nullptr; }));
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// Finds a title by its exact text and gives null when there is none, which the caller checks.
QLabel* headerLabel(QWidget* header, const QString& text) {
    for (QLabel* label : header->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

TEST_F(FilesPageTest, ColumnTitlesStayAboveTheirValuesWithAScrollbar) {
    const auto many = store().createFolder(m_userId, std::nullopt, "多").id;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("f" + std::to_string(100 + i) + ".txt");
    // Twenty rows are enough to need a scrollbar. It narrows the viewport but not the header above
    // it, so the columns could drift apart.
    store().createFiles(m_userId, many, names, "x");
    showPage();
    open("多");
    FileListView* view = m_page->view();
    ASSERT_TRUE(waitUntil([&] { return view->verticalScrollBar()->isVisible(); }));
    // Lets pending events run once, so that the header can follow the narrower viewport before
    // positions are read.
    QTest::qWait(0);
    const FileRowDelegate::Geometry row = FileRowDelegate::geometry(view->rowRect(0));
    for (const auto& [title, cell] :
         {std::pair{QStringLiteral("大小"), row.size}, std::pair{QStringLiteral("创建时间"), row.date}}) {
        QLabel* label = headerLabel(m_page->headerRow(), title);
        ASSERT_NE(label, nullptr);
        // The label and the cell have different parents, so both corners are mapped to the page
        // before they are compared.
        const QPoint labelLeft = label->mapTo(m_page, QPoint(0, 0));
        const QPoint cellLeft = view->viewport()->mapTo(m_page, cell.topLeft());
        EXPECT_EQ(labelLeft.x(), cellLeft.x()) << title.toStdString();
        EXPECT_EQ(label->width(), cell.width()) << title.toStdString();
    }
}

TEST_F(FilesPageTest, TheSelectionGroupMovesNothingBelowIt) {
    showPage();
    // Positions are taken while the group is hidden, to be compared once a tick has made it
    // visible.
    const QPoint crumbs = m_page->breadcrumbs()->mapTo(m_page, QPoint(0, 0));
    const QPoint list = m_page->view()->mapTo(m_page, QPoint(0, 0));
    m_page->toggleRow(0);
    // Runs the pending layout; without it the old positions would be read and the checks would
    // prove nothing.
    QApplication::processEvents();
    ASSERT_TRUE(m_page->actionGroup()->isVisible());
    EXPECT_EQ(m_page->breadcrumbs()->mapTo(m_page, QPoint(0, 0)), crumbs);
    EXPECT_EQ(m_page->view()->mapTo(m_page, QPoint(0, 0)), list);
    // Equal heights are what let the group appear without making the toolbar row taller.
    EXPECT_EQ(m_page->uploadButton()->height(), m_page->actionGroup()->height());
    EXPECT_EQ(m_page->newFolderButton()->height(), m_page->uploadButton()->height());
}

TEST_F(FilesPageTest, AnEmptyFolderOrSearchSaysSo) {
    store().createFolder(m_userId, std::nullopt, "空");
    showPage();
    open("空");
    EXPECT_EQ(m_page->shownTableState(), m_page->emptyState());
    // The label is looked up once and read again after the search: the same widget serves both
    // cases and changes its text.
    auto* text = m_page->emptyState()->findChild<QLabel*>(QStringLiteral("emptyText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("此文件夹为空"));
    m_page->submitSearch(QStringLiteral("没有这种名字"));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->shownTableState(), m_page->emptyState());
    EXPECT_EQ(text->text(), QStringLiteral("没有找到相关文件"));
    m_page->submitSearch(QStringLiteral("a.txt"));
    ASSERT_TRUE(waitSettled());
    // A search with a match brings the list back in place of the empty state.
    EXPECT_EQ(m_page->shownTableState(), m_page->view()->parentWidget());
}

// The list's place may be taken by the empty, no-results, error or loading state: the keyboard
// stays in the page and its keys keep working.
// Escape clears the selection first and leaves a search next.
TEST_F(FilesPageTest, EscapeClearsTheSelectionThenTheSearch) {
    showPage();
    // Focus and key handling need an active window, which the test sets itself.
    QApplication::setActiveWindow(m_window.get());
    const int docs = rowNamed("文档");
    ASSERT_GE(docs, 0);

    m_page->rowSelection()->setRows({docs});
    sendKey(Qt::Key_Escape);
    EXPECT_TRUE(m_page->selection().isEmpty());
    // With no selection and no search left, Escape has nothing to do and the root stays shown.
    sendKey(Qt::Key_Escape);
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1")) << "nothing to leave at the root";

    // The keys are sent from the list, so the focus is put there before the search replaces the
    // rows.
    m_page->view()->setFocus();
    m_page->submitSearch(QStringLiteral("文档"));
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(m_page->searchKeyword(), QStringLiteral("文档"));
    ASSERT_GT(m_page->view()->model()->rowCount(), 0);
    m_page->rowSelection()->setRows({0});
    sendKey(Qt::Key_Escape);
    EXPECT_TRUE(m_page->selection().isEmpty());
    EXPECT_EQ(m_page->searchKeyword(), QStringLiteral("文档")) << "the first Escape only clears the selection";
    sendKey(Qt::Key_Escape);
    ASSERT_TRUE(waitSettled());
    EXPECT_TRUE(m_page->searchKeyword().isEmpty());
    // Leaving the search also empties the field, so its text does not disagree with the listing.
    EXPECT_TRUE(m_page->searchField()->text().isEmpty());
    EXPECT_GE(rowNamed("文档"), 0);
}

// Tab walks the page in the order it is drawn: the toolbar, the crumbs row, the list's header,
// then the rows.
TEST_F(FilesPageTest, TabFollowsTheOrderOnScreen) {
    showPage();
    QApplication::setActiveWindow(m_window.get());
    // Listed in the order expected on screen. Other widgets may lie between them in the Tab order;
    // just the relative order of these six is checked.
    const QList<QWidget*> landmarks{m_page->uploadButton(), m_page->searchField(), m_page->refreshLinksButton(),
                                    m_page->refreshButton(), m_page->selectAllBox(), m_page->view()};
    for (QWidget* w : landmarks)
        ASSERT_TRUE(w && w->isVisible());
    m_page->uploadButton()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), m_page->uploadButton());
    QList<QWidget*> reached{QApplication::focusWidget()};
    // The limit of 40 steps ends the walk if the focus goes round without reaching the list.
    for (int i = 0; i < 40 && QApplication::focusWidget() != m_page->view(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    QList<qsizetype> order;
    // Gives the step at which a landmark was first reached, or -1 if Tab skipped it. The upload
    // button is step 0.
    for (QWidget* w : landmarks)
        order.append(reached.indexOf(w));
    // A skipped landmark would also break the sorting check below; this loop says which one it
    // was.
    for (qsizetype i = 0; i < order.size(); ++i)
        EXPECT_GE(order[i], 0) << "not reached by Tab: landmark " << i;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()))
        << "landmarks reached at steps " << testing::PrintToString(std::vector<qsizetype>(order.begin(), order.end()));
}

// After the rename dialog, whether confirmed or cancelled, the keys go to the list again.
TEST_F(FilesPageTest, TheListHasTheKeysAgainAfterTheRenameDialog) {
    showPage();
    QApplication::setActiveWindow(m_window.get());
    // Cancelling comes first because it leaves a.txt in place for the second pass; after a
    // confirmed rename that row would be gone.
    for (const bool confirm : {false, true}) {
        m_page->rowSelection()->setRows({rowNamed("a.txt")});
        sendKey(Qt::Key_F2);
        // QPointer turns null when the dialog is destroyed, which the wait below uses as the sign
        // that the flow has ended.
        QPointer<TextInputDialog> dialog;
        ASSERT_TRUE(test::waitUntil([&] {
            // The dialog opens some time after F2, so it is looked up again on each poll until it
            // is visible.
            dialog = m_window->findChild<TextInputDialog*>();
            return dialog && dialog->isVisible();
        }));
        if (confirm) {
            dialog->field()->setText(QStringLiteral("a2.txt"));
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        } else {
            QTest::keyClick(dialog->field(), Qt::Key_Escape);
        }
        // The flow ends (and the dialog goes) once its answer has been taken.
        ASSERT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
        ASSERT_TRUE(waitSettled());
        // The window's own focus: a dialog clicked offscreen leaves no window active to ask.
        EXPECT_EQ(m_window->focusWidget(), m_page->view()) << (confirm ? "after 确定" : "after 取消");
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("重命名成功")); }));
    ASSERT_TRUE(waitSettled());
    // One request for two dialogs: the cancelled pass sent nothing.
    EXPECT_EQ(requestsTo("/files/updateFileName"), 1);
}

TEST_F(FilesPageTest, KeysKeepWorkingWhenTheListShowsNoRows) {
    store().createFolder(m_userId, std::nullopt, "空");
    showPage();
    QApplication::setActiveWindow(m_window.get());
    // The search field does not count, because Backspace there edits the text instead of going up.
    const auto focusedInPage = [&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && m_page->isAncestorOf(focused) && focused != m_page->searchField();
    };
    // Sets both the ticked row and the current row, since Enter opens the current one. A failed
    // ASSERT in here leaves just the lambda, so callers check the focus afterwards.
    const auto openEmptyFolder = [&] {
        m_page->rowSelection()->setRows({rowNamed("空")});
        m_page->view()->setCurrentIndex(m_page->view()->model()->index(rowNamed("空"), 0));
        sendKey(Qt::Key_Return);
        ASSERT_TRUE(waitSettled());
        ASSERT_EQ(m_page->shownTableState(), m_page->emptyState());
    };

    // An empty folder: Backspace goes up, and the rows get the focus back.
    openEmptyFolder();
    ASSERT_TRUE(focusedInPage());
    // The empty state takes the focus from the list and carries its text as accessible name, so a
    // screen reader announces why there are no rows.
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("此文件夹为空"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    // The rows are back, and the focus must return to them without a click.
    EXPECT_EQ(QApplication::focusWidget(), m_page->view());

    // F5 refreshes from the empty state.
    openEmptyFolder();
    const int counter = m_page->refreshCounter();
    // Sent to the focused widget, so the shortcut has to work from the empty state and not just
    // from the list.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(m_page->refreshCounter(), counter + 1);
    ASSERT_TRUE(waitSettled());
    // The refresh shows the empty state anew; the focus has to survive that too, or the next
    // Backspace goes nowhere.
    ASSERT_TRUE(focusedInPage());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));

    // A search with no results, reached from the list: Backspace leaves the search.
    m_page->view()->setFocus();
    m_page->submitSearch(QStringLiteral("没有这种名字"));
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(m_page->shownTableState(), m_page->emptyState());
    ASSERT_TRUE(focusedInPage());
    // The search started at the root, so leaving it brings the root's rows back rather than moving
    // up a folder.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->shownTableState(), m_page->view()->parentWidget());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));

    // A folder whose listing fails: Backspace goes up from the error.
    m_server->injectFault("/files/getFilesList", {.status = 500, .times = -1});
    m_page->rowSelection()->setRows({rowNamed("文档")});
    m_page->view()->setCurrentIndex(m_page->view()->model()->index(rowNamed("文档"), 0));
    sendKey(Qt::Key_Return);
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(m_page->shownTableState(), m_page->errorLabel());
    // The fault was set with times = -1 and would go on failing listings. It is cleared before
    // going up, so that the root can load if it is requested again.
    m_server->clearFaults();
    ASSERT_TRUE(focusedInPage());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_page->currentFolderId(), QStringLiteral("-1"));
    EXPECT_EQ(m_page->shownTableState(), m_page->view()->parentWidget());
}

} // namespace
} // namespace zelvo
