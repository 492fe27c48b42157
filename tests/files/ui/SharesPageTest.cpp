// "我的分享" against the dev server: the columns, the selection's actions and the row buttons
// with the exact bodies sent, paging and the keyboard.
#include "ListPagesFixture.h"

#include "ShareStore.h"
#include "files/ShareService.h"
#include "files/ui/ShareResultDialog.h"
#include "files/ui/SharesPage.h"
#include "widgets/RowSelection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace zelvo {
namespace {

using nlohmann::json;
using test::waitUntil;

class SharesPageTest : public test::ListPageFixture<SharesPage> {
protected:
    // The base set-up has to run first, because the file is created through store() for m_userId,
    // and both come from it. Every share made by share() contains this one file.
    void SetUp() override {
        ListPageFixture::SetUp();
        m_file = store().createFile(m_userId, std::nullopt, "a.txt", "a").id;
    }

    // The page writes its notices and loading texts into m_feedback, where the tests read them.
    // The first listing has been answered by the time this returns, so tests check rows right
    // after it; shares needed in that listing must be created before the call.
    SharesPage* showShares() {
        SharesPage::Services services;
        services.shares = std::make_shared<ShareService>(m_client);
        services.cache = m_cache.get();
        services.feedback = &m_feedback;
        return show(std::move(services));
    }

    // Creates the share directly on the server, so a page already shown learns of it only by
    // listing again. A code goes with mode 2, an empty one with mode 0.
    dev::Share share(const std::string& name, int days = 7, const std::string& pass = "") {
        return m_server->shares().create(m_userId, name, {m_file}, days, pass.empty() ? 0 : 2, pass);
    }

    // Looks the share up by its row, so it works only while the row is listed. Tests that cancel a
    // share read its id before they click.
    QString idOf(const QString& name) const { return m_list->shownShares().value(rowOf(name)).id; }

    std::int64_t m_file = 0;
};

TEST_F(SharesPageTest, RowsShowCodeCountsTimeAndStatus) {
    // This share gets a file of its own: trashing m_file would mark the other shares as deleted
    // too.
    const auto gone = store().createFile(m_userId, std::nullopt, "gone.txt", "g").id;
    m_server->shares().create(m_userId, "gone", {gone}, 7, 0, "");
    store().trash(m_userId, {gone});
    share("forever", 999, "Ab12");
    share("week");
    m_server->shares().setStatus(share("refused").id, 3);
    showShares();

    // Newest first: the rows come in the reverse of the order in which the shares were created.
    EXPECT_EQ(rowNames(), (QStringList{"refused", "week", "forever", "gone"}));
    // The cells run: code, three counts, creation time, status. Hence first(), mid(1, 3), at(4)
    // and last() below.
    const auto cells = [&](const QString& name) { return m_list->model()->row(rowOf(name)).cells; };
    EXPECT_EQ(cells("forever").first(), QStringLiteral("Ab12"));
    EXPECT_EQ(cells("week").first(), QStringLiteral("-")) << "no code shows a dash";
    EXPECT_EQ(cells("week").mid(1, 3), (QStringList{"0", "0", "0"}));
    // Only the length is compared, as the time differs from run to run: 10 characters of date, a
    // space and 8 of time make 19.
    EXPECT_EQ(cells("week").at(4).size(), 19) << "yyyy-MM-dd HH:mm:ss";
    // 999 days is shown as unlimited, while the 7 days of "week" are counted down.
    EXPECT_EQ(cells("forever").last(), QStringLiteral("永久有效"));
    EXPECT_EQ(cells("week").last(), QStringLiteral("7天后失效"));
    EXPECT_EQ(cells("refused").last(), QStringLiteral("审核未通过"));
    EXPECT_EQ(cells("gone").last(), QStringLiteral("文件被删除"));
    EXPECT_EQ(m_list->model()->row(0).icon, QStringLiteral("assets/images/share.png"));
    EXPECT_EQ(lastBody("/shares/getShareList"), R"({"page":1,"pageSize":20})");
}

TEST_F(SharesPageTest, TheSelectionGroupFollowsTheCount) {
    share("a");
    share("b");
    showShares();
    EXPECT_FALSE(m_list->actionGroup()->isVisible());
    // toggleRow() adds to the selection, so the second toggle below makes it two rows and not a
    // different single one.
    m_list->toggleRow(0);
    EXPECT_TRUE(m_list->actionGroup()->isVisible());
    EXPECT_TRUE(m_list->viewLinkButton()->isVisible());
    m_list->toggleRow(1);
    EXPECT_FALSE(m_list->viewLinkButton()->isVisible()) << "查看链接 is for a single share";
    EXPECT_TRUE(m_list->cancelButton()->isVisible());
    m_list->setAllSelected(false);
    EXPECT_FALSE(m_list->actionGroup()->isVisible());
}

TEST_F(SharesPageTest, ViewLinkShowsTheAddressAndTheCode) {
    share("coded", 7, "Zx90");
    showShares();
    m_list->selectRow(0);
    m_list->viewLinkButton()->click();
    // The dialog lives under the test window, so it is found there by type right after the click.
    ShareResultDialog* dialog = m_window->findChild<ShareResultDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->addressField()->text(), m_list->shownShares()[0].address());
    EXPECT_TRUE(dialog->addressField()->text().startsWith(origin() + QStringLiteral("/s/")));
    EXPECT_EQ(dialog->codeField()->text(), QStringLiteral("Zx90"));
    dialog->closeButton()->click();
}

TEST_F(SharesPageTest, CancellingTheSelectionAsksWithTheNamesAndSendsTheIdsInOrder) {
    share("a");
    share("b");
    share("c");
    showShares();
    // Both ids are taken now, since the two rows are gone once the request has been answered.
    const QString a = idOf("a"), b = idOf("b");
    m_list->toggleRow(rowOf("b"));
    m_list->toggleRow(rowOf("a"));
    m_list->cancelButton()->click();
    // b was toggled before a, and both the question and the request body name b first.
    // confirmShown() also lets the action go ahead, as the notice awaited next comes only after
    // the question is answered.
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要取消选中的 2 个分享吗？\nb、a"));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("已取消分享")); }));
    EXPECT_EQ(lastBody("/shares/deleteShareByIds"),
              QStringLiteral(R"({"ids":["%1","%2"]})").arg(b, a).toStdString());
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("正在取消..."));
    // The notice can come before the list has been fetched again, so the rows are compared only
    // after this wait.
    ASSERT_TRUE(settled());
    EXPECT_EQ(rowNames(), QStringList{"c"});
    EXPECT_TRUE(m_list->selection().isEmpty());
    // Two shares cancelled together cause a single refresh.
    EXPECT_EQ(m_list->refreshCounter(), 1);
}

TEST_F(SharesPageTest, TheRowsCancelButtonSendsOnlyThatShare) {
    share("a");
    share("b");
    showShares();
    // With a selected beforehand, the test can tell whether the button on row b acts on its own
    // row or on the selection.
    m_list->toggleRow(rowOf("a"));
    RecordListView* view = m_list->view();
    // The row buttons belong to the hovered row, so the hover has to be set before a button is
    // fetched and clicked.
    view->setHoverRow(rowOf("b"));
    EXPECT_EQ(view->rowButton(SharesPage::Cancel)->accessibleName(), QStringLiteral("取消分享"));
    EXPECT_EQ(view->rowButton(SharesPage::ViewLink)->accessibleName(), QStringLiteral("查看链接"));
    const QString b = idOf("b");
    view->rowButton(SharesPage::Cancel)->click();
    EXPECT_EQ(m_list->selection(), QList<int>{rowOf("b")}) << "the button first selects its row";
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要取消分享“b”吗？"));
    // The row button uses the request for a single share, with one "id", and not the one that
    // takes a list of "ids".
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/shares/deleteShareById") == 1; }));
    EXPECT_EQ(lastBody("/shares/deleteShareById"), QStringLiteral(R"({"id":"%1"})").arg(b).toStdString());
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"a"}; }));
}

TEST_F(SharesPageTest, ClearInvalidAsksSendsAnEmptyObjectAndLists) {
    share("fine");
    // An expiry in the past makes this share invalid at once, while "fine" still has its 7 days.
    m_server->shares().setExpiredAt(share("old").id, "2001-01-01T00:00:00Z");
    showShares();
    m_list->clearInvalidButton()->click();
    EXPECT_EQ(confirmShown(), QStringLiteral("确定要清除全部无效的分享吗？"));
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.contains(QStringLiteral("清除成功")); }));
    EXPECT_EQ(lastBody("/shares/clearInvalidShares"), "{}");
    EXPECT_EQ(m_feedback.loadings.last(), QStringLiteral("操作中..."));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{"fine"}; }));

    // The second round covers a failed request. The notices of the first round are still in the
    // list, so the check below looks at the last one.
    m_server->injectFault("/shares/clearInvalidShares", {.status = 502});
    m_list->clearInvalidButton()->click();
    confirmShown();
    ASSERT_TRUE(waitUntil([&] { return m_feedback.notices.last() == QStringLiteral("请求错误"); }));
}

TEST_F(SharesPageTest, APageOfExactlyTwentyLeadsToOneMoreRequest) {
    for (int i = 0; i < 20; ++i)
        share("s" + std::to_string(i));
    // A full page of 20 does not tell whether more follows, so scrolling to the end asks for page
    // 2. That page comes back empty and marks the end.
    showShares();
    scrollListToEnd();
    ASSERT_TRUE(waitUntil([&] { return pagesAsked("/shares/getShareList").size() == 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(lastBody("/shares/getShareList"), R"({"page":2,"pageSize":20})");
    scrollListToEnd();
    // Nothing is expected to happen, so there is no condition to wait for. The 200 ms give a wrong
    // third request time to show up.
    test::spin(200);
    EXPECT_EQ(pagesAsked("/shares/getShareList"), (std::vector<int>{1, 2}));
    EXPECT_EQ(m_list->model()->rowCount(), 20);

    for (int i = 0; i < 5; ++i)
        share("more" + std::to_string(i));
    // Refreshing must also forget that the end was reached: otherwise the 5 shares beyond the
    // first 20 would never be loaded and the count would stay below 25.
    m_list->refreshListing();
    ASSERT_TRUE(settled());
    scrollListToEnd();
    ASSERT_TRUE(waitUntil([&] { return m_list->model()->rowCount() == 25; }));
    EXPECT_EQ(m_list->listingKey(), (QStringList{"shares", "1"}));
}

TEST_F(SharesPageTest, ARefusedListingShowsItsMessageAndTheError) {
    // The answer itself arrives, but its code is not 0, so the server's own message is shown both
    // as a notice and in the table.
    m_server->injectFault("/shares/getShareList", {.body = std::string(R"({"code":7,"msg":"服务繁忙"})")});
    showShares();
    EXPECT_TRUE(m_feedback.notices.contains(QStringLiteral("服务繁忙")));
    EXPECT_EQ(m_list->shownTableState(), m_list->errorLabel());
    EXPECT_EQ(m_list->errorLabel()->text(), QStringLiteral("Error: Exception: 服务繁忙"));
}

TEST_F(SharesPageTest, NoSharesShowTheEmptyState) {
    showShares();
    EXPECT_EQ(m_list->shownTableState(), m_list->emptyState());
    EXPECT_EQ(m_list->emptyState()->findChild<QLabel*>(QStringLiteral("emptyText"))->text(),
              QStringLiteral("暂无分享"));
}

TEST_F(SharesPageTest, KeyboardHabits) {
    share("a", 7, "Kk11");
    share("b");
    showShares();
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_list->selection().size(), 2);
    key(Qt::Key_Delete);
    ConfirmDialog* confirm = OverlayLayer::currentConfirm();
    ASSERT_NE(confirm, nullptr);
    // Only the beginning is compared, because the names of the shares follow on the next line.
    EXPECT_TRUE(confirm->message().startsWith(QStringLiteral("确定要取消选中的 2 个分享吗？")));
    // Rejecting leaves both shares in place for the steps below.
    confirm->reject();

    m_list->setAllSelected(false);
    // Space acts on the current row, so that is set to a after the selection has been cleared.
    // Return then opens the link of the row selected this way.
    m_list->view()->setCurrentIndex(m_list->model()->index(rowOf("a")));
    key(Qt::Key_Space);
    EXPECT_EQ(m_list->selection(), QList<int>{rowOf("a")});
    key(Qt::Key_Return);
    ShareResultDialog* dialog = m_window->findChild<ShareResultDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->codeField()->text(), QStringLiteral("Kk11"));
    dialog->closeButton()->click();

    key(Qt::Key_F5);
    EXPECT_EQ(m_list->refreshCounter(), 1);
    // The selection is checked only once the new listing has arrived.
    EXPECT_TRUE(settled());
    EXPECT_TRUE(m_list->selection().isEmpty());
}

} // namespace
} // namespace zelvo
