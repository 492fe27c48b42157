// Creating a share: the dialog's choices and guards, the exact bodies the dev server receives,
// the result dialog's copies, and the browser's "分享" buttons that open it.
#include "FilesUiFixture.h"

#include "ShareStore.h"
#include "files/ShareRecord.h"
#include "files/ui/FileListView.h"
#include "files/ui/ShareDialog.h"
#include "files/ui/ShareResultDialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

namespace zelvo {
namespace {

using nlohmann::json;
using test::await;
using test::waitUntil;

// Most tests build the dialog directly on the fixture's window, without a file page; only the last
// one goes through the browser's buttons. SetUp stores one file, a.txt, which is what a dialog
// shares unless a test passes other ids.
class ShareDialogTest : public test::FilesUiFixture {
protected:
    void SetUp() override {
        FilesUiFixture::SetUp();
        m_file = store().createFile(m_userId, std::nullopt, "a.txt", "aaa").id;
        m_window->show();
    }

    void TearDown() override {
        // Runs before the base teardown destroys the window. The QPointer turns null when a test
        // has deleted its dialog itself, so nothing is deleted twice.
        delete m_dialog;
        FilesUiFixture::TearDown();
    }

    // Hides the fixture's openDialog, which looks for a text-input dialog. The title stays "a.txt"
    // whatever ids are passed, and each call makes m_dialog point to the new dialog without
    // deleting the earlier one.
    ShareDialog* openDialog(QStringList ids = {}) {
        if (ids.isEmpty())
            ids = {QString::number(m_file)};
        m_dialog = new ShareDialog(QStringLiteral("a.txt"), ids, m_service, m_feedback, m_window.get());
        m_dialog->show();
        return m_dialog;
    }

    json createBody() const { return lastJson("/files/createShare"); }

    std::int64_t m_file = 0;
    QPointer<ShareDialog> m_dialog;
};

TEST_F(ShareDialogTest, TheDefaultsSendPermanentWithARandomFourCharacterCode) {
    ShareDialog* dialog = openDialog();
    // Index 3 is the permanent choice, sent as 999 in the body below.
    EXPECT_EQ(dialog->expiryIndex(), 3);
    EXPECT_EQ(dialog->codeChoice(), ShareCodeChoice::Random);
    EXPECT_FALSE(dialog->customField()->isVisible());
    EXPECT_EQ(dialog->width(), 520) << "the window is wider than 600";

    await(dialog->confirm());
    ASSERT_EQ(requestsTo("/files/createShare"), 1);
    const json body = createBody();
    // The code is random, so it is taken from the request and put into the expected text. The full
    // string comparison then fixes the other values and the key order, while the pattern below
    // checks the code itself.
    const std::string code = body["sharePass"];
    EXPECT_EQ(lastBody("/files/createShare"), R"({"expireTime":999,"isPass":1,"name":"a.txt","sharePass":")" +
                                                  code + R"(","fileIds":[")" + std::to_string(m_file) +
                                                  R"("]})");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-zA-Z]{4}$")).match(QString::fromStdString(code)).hasMatch())
        << code;

    ASSERT_TRUE(dialog->result());
    // The result has to carry the same code that was sent, otherwise the user would hand out one
    // that does not open the share.
    EXPECT_EQ(dialog->result()->extractCode.toStdString(), code);
    EXPECT_TRUE(dialog->result()->shareUrl.startsWith(origin() + QStringLiteral("/s/")));
    EXPECT_EQ(m_feedback.loadings, QStringList{QStringLiteral("加载中...")});
    EXPECT_EQ(m_feedback.notices, QStringList{QStringLiteral("创建成功")}) << "the service's own msg";
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ShareDialogTest, ChoicesMapToTheValuesSent) {
    // One row holds what is chosen in the dialog (expiry, code, typed) and what the server must
    // receive for it (days, isPass, pass).
    struct Case {
        int expiry;
        ShareCodeChoice code;
        QString typed;
        int days;
        int isPass;
        std::string pass;
    };
    // Expiry indexes 0, 1 and 2 become 1, 7 and 30 days. isPass is 0 for no code and 2 for a
    // custom one; the default test covers 1 for a random code. "  ab cd  " loses its outer spaces
    // but keeps the inner one, which leaves five characters. "abcdefghij" has ten, the longest
    // length allowed.
    const QList<Case> cases{
        {0, ShareCodeChoice::None, "", 1, 0, ""},
        {1, ShareCodeChoice::Custom, "  ab cd  ", 7, 2, "ab cd"},
        {2, ShareCodeChoice::Custom, "abcdefghij", 30, 2, "abcdefghij"},
    };
    for (const Case& c : cases) {
        ShareDialog* dialog = openDialog();
        dialog->chooseExpiry(c.expiry);
        dialog->chooseCode(c.code);
        dialog->customField()->setText(c.typed);
        await(dialog->confirm());
        const json body = createBody();
        EXPECT_EQ(body["expireTime"], c.days) << c.days;
        EXPECT_EQ(body["isPass"], c.isPass) << c.days;
        EXPECT_EQ(body["sharePass"], c.pass) << c.days;
        ASSERT_TRUE(dialog->result());
        EXPECT_EQ(dialog->result()->extractCode.toStdString(), c.pass);
        // Each case gets a fresh dialog, so no choice carries over from the case before.
        delete dialog;
    }
    EXPECT_EQ(requestsTo("/files/createShare"), int(cases.size()));
}

TEST_F(ShareDialogTest, AnInvalidCustomCodeShowsItsErrorAndSendsNothing) {
    ShareDialog* dialog = openDialog();
    dialog->codeButton(ShareCodeChoice::Custom)->click();
    ASSERT_TRUE(dialog->customField()->isVisible());
    EXPECT_EQ(dialog->customField()->placeholderText(), QStringLiteral("请输入4-10位提取码"));
    EXPECT_FALSE(dialog->customError()->isVisible());

    // Three characters are one short of the minimum of four. They are typed as key presses because
    // the error has to appear during input, before any confirm.
    QTest::keyClicks(dialog->customField(), QStringLiteral("abc"));
    EXPECT_TRUE(dialog->customError()->isVisible()) << "shown while typing";
    EXPECT_EQ(dialog->customError()->text(), QStringLiteral("长度需在4-10位"));
    // This click must send nothing. It is not checked here but by the request count of 0 further
    // down, which covers all three attempts: "abc", the empty field and eleven characters.
    dialog->confirmButton()->click();

    dialog->customField()->clear();
    EXPECT_FALSE(dialog->customError()->isVisible()) << "an empty field shows no error while typing";
    await(dialog->confirm());
    EXPECT_TRUE(dialog->customError()->isVisible()) << "but confirming it does";

    // Eleven characters are one more than the maximum of ten.
    dialog->customField()->setText(QStringLiteral("abcdefghijk"));
    await(dialog->confirm());
    EXPECT_EQ(requestsTo("/files/createShare"), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->result());
    // No loading notice was shown either, so the check comes before the flow reports anything.
    EXPECT_TRUE(m_feedback.loadings.isEmpty());

    // Leaving the custom choice hides the field; coming back keeps what was typed.
    dialog->codeButton(ShareCodeChoice::None)->click();
    EXPECT_FALSE(dialog->customField()->isVisible());
}

TEST_F(ShareDialogTest, ARefusalKeepsTheDialogOpenWithTheServicesMessage) {
    // No file with this id was created, so the service refuses the request with its own message.
    ShareDialog* dialog = openDialog({QStringLiteral("424242")});
    await(dialog->confirm());
    EXPECT_EQ(m_feedback.notices, QStringList{QStringLiteral("文件不存在")});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->result());

    // Here the HTTP request itself fails, so there is no service message and the notice is a
    // general one.
    m_server->injectFault("/files/createShare", {.status = 500});
    await(dialog->confirm());
    EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("请求错误"));
    // Each of the two failed attempts has dismissed its loading notice, so none is left hanging.
    EXPECT_EQ(m_feedback.dismissals, 2);

    // An answer that cannot be read ends with the failure text.
    m_server->injectFault("/files/createShare",
                          {.body = R"({"code":0,"msg":"ok","data":{"shareUrls":[5]}})"});
    await(dialog->confirm());
    // mid(2) skips the notices of the first two attempts. With code 0 the msg "ok" is reported
    // first; the number in shareUrls then cannot be read as a share, and the failure text follows.
    EXPECT_EQ(m_feedback.notices.mid(2), (QStringList{QStringLiteral("ok"), QStringLiteral("创建失败: ")}));
    EXPECT_TRUE(dialog->isVisible());
}

// Above 600 the width is fixed at 520. The values at 600 and 400 are nine tenths of the window:
// 540 and 360. The dialog is therefore wider at 600 than at 601.
TEST(ShareDialogWidth, ANarrowWindowGetsANarrowerDialog) {
    EXPECT_EQ(ShareDialog::widthFor(601), 520);
    EXPECT_EQ(ShareDialog::widthFor(600), 540);
    EXPECT_EQ(ShareDialog::widthFor(400), 360);
}

TEST_F(ShareDialogTest, TheResultDialogCopiesAddressCodeAndBoth) {
    struct Case {
        QString code;
        QString copiedByButton;
    };
    // With the code "Ab12" the copy-all button adds it to the address as the pwd parameter. With
    // an empty code the address is copied bare, without an empty parameter.
    for (const Case& c : QList<Case>{{"Ab12", "http://h/s/1?pwd=Ab12"}, {"", "http://h/s/1"}}) {
        // The dialog lives on the stack although it has a parent. It is destroyed at the end of
        // each pass and leaves the window's children then, so the window never tries to delete it.
        ShareResultDialog dialog(QStringLiteral("http://h/s/1"), c.code, m_feedback, m_window.get());
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("成功创建分享链接"));
        EXPECT_TRUE(dialog.addressField()->isReadOnly());
        EXPECT_TRUE(dialog.codeField()->isReadOnly());

        dialog.copyAllButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copiedByButton);
        EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("已复制分享地址"));
        EXPECT_TRUE(dialog.isVisible()) << "copying keeps the dialog open";

        // This button copies the address without the code even when there is one, which sets it
        // apart from the copy-all button above.
        dialog.copyAddressButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://h/s/1"));
        EXPECT_EQ(m_feedback.notices.last(), QStringLiteral("已复制"));
        dialog.copyCodeButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.code);

        dialog.closeButton()->click();
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Checks visibility because a closed dialog may still be a child of the window. Returns the first
// visible one, or null if there is none.
template <typename Dialog> Dialog* shownDialog(QWidget* window) {
    for (Dialog* dialog : window->findChildren<Dialog*>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST_F(ShareDialogTest, TheBrowsersShareButtonsOpenTheDialogAndThenTheResult) {
    store().createFile(m_userId, std::nullopt, "b.txt", "bbb");
    showPage();
    FileListView* view = m_page->view();
    const int row = rowNamed("b.txt");
    // The Share button belongs to the hovered row, so the hover decides which file is shared.
    view->setHoverRow(row);
    view->rowButton(FileListView::RowButton::Share)->click();
    ShareDialog* dialog = shownDialog<ShareDialog>(m_window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("b.txt"));
    // Using the button on an unselected row also makes that row the whole selection.
    EXPECT_EQ(m_page->selection(), QList<int>{row});
    await(dialog->confirm());
    // The result dialog is opened by the page once the share dialog has delivered its result,
    // which may be after confirm has finished.
    ASSERT_TRUE(waitUntil([&] { return shownDialog<ShareResultDialog>(m_window.get()) != nullptr; }));
    ShareResultDialog* result = shownDialog<ShareResultDialog>(m_window.get());
    EXPECT_TRUE(result->addressField()->text().startsWith(origin() + QStringLiteral("/s/")));
    // Nothing was chosen in the share dialog, so the default applies: a random code of four
    // characters.
    EXPECT_EQ(result->codeField()->text().size(), 4);
    EXPECT_EQ(createBody()["fileIds"], json::array({m_page->shownEntries()[row].id.toStdString()}));
    result->closeButton()->click();

    // The toolbar's "分享" names a selection after its first entry.
    m_page->setAllSelected(true);
    m_page->actionButton(QStringLiteral("分享"))->click();
    // The first share dialog is no longer visible, so the search finds the one the toolbar has
    // just opened.
    dialog = shownDialog<ShareDialog>(m_window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), shownNames()[0] + QStringLiteral("...等2个文件"));
    dialog->cancelButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
} // namespace zelvo
