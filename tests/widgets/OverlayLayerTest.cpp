/*
 * Exercises what can be drawn over a window (passing notices, a loading cover, confirm questions)
 * and the separate text-input dialog. The fixture builds a small page and installs the layer on
 * its window; later calls to showNotice, showLoading and confirm name no window and rely on that.
 * Tests fetch the live overlay through the current... getters and hold it in a QPointer, which
 * turns null once the overlay is deleted. Text input is awaited instead, so its answer has to be
 * scheduled before the question is asked.
 */
#include "widgets/ConfirmDialog.h"
#include "widgets/LoadingOverlay.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "widgets/TextInputDialog.h"

#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// A window with a page (a field and a button) under the overlay layer.
class OverlayLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        button = new QPushButton(QStringLiteral("页面按钮"), window.get());
        layout->addWidget(field);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++buttonClicks; });
        // Must come before any overlay call in a test, since those calls do not say which window
        // they mean.
        OverlayLayer::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        field->setFocus();
    }
    // Clears a loading overlay that a test left up while its window still exists. Objects handed
    // to deleteLater would otherwise wait for an event loop, so their deletion is forced here and
    // nothing leaks into the next test.
    void TearDown() override
    {
        OverlayLayer::dismissLoading();
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    // The framework makes a new fixture object for each test, so the count starts at zero every
    // time.
    int buttonClicks = 0;
};

TEST_F(OverlayLayerTest, NoticeVariantsHaveTheirDisplayTimeAndDisappearByThemselves)
{
    OverlayLayer::showNotice(QStringLiteral("短提示"));
    QPointer<Notice> shortNotice = OverlayLayer::currentNotice();
    ASSERT_TRUE(shortNotice);
    EXPECT_EQ(shortNotice->displayMs(), 2000);
    EXPECT_EQ(shortNotice->text(), QStringLiteral("短提示"));

    OverlayLayer::showPageNotice(QStringLiteral("页面提示"));
    QPointer<Notice> pageNotice = OverlayLayer::currentNotice();
    ASSERT_TRUE(pageNotice);
    EXPECT_EQ(pageNotice->displayMs(), 3000);
    // The first notice would last 2000 ms by itself. Being gone within 1000 ms shows that it was
    // replaced and did not just run out.
    EXPECT_TRUE(test::waitUntil([&] { return shortNotice.isNull(); }, 1000))
        << "a new notice replaces the visible one";

    // Longer than a short notice lives but shorter than the 3000 ms of a page notice, so this
    // tells the two display times apart.
    test::spin(2000);
    EXPECT_TRUE(pageNotice && pageNotice->isVisible()) << "a page notice stays for 3 s";
    EXPECT_TRUE(test::waitUntil([&] { return pageNotice.isNull(); }, 3000));
}

TEST_F(OverlayLayerTest, NoticeLooksAsGivenAndTakesNoInput)
{
    OverlayLayer::showPageNotice(QStringLiteral("操作成功"));
    Notice* notice = OverlayLayer::currentNotice();
    ASSERT_TRUE(notice);
    const QRect box = notice->geometry();
    EXPECT_NEAR(box.center().x(), window->width() / 2, 1);
    // The notice is centred at 80 % of the height: in a window 800 by 600 its middle lies near
    // (400, 480).
    EXPECT_NEAR(box.center().y(), int(window->height() * 0.8), 1);
    EXPECT_EQ(notice->font().pixelSize(), 17);
    EXPECT_TRUE(notice->testAttribute(Qt::WA_TransparentForMouseEvents));

    const QImage image = notice->grab().toImage();
    // Four pixels in from the left edge at half height is past the border and away from the
    // rounded corners, so it should show the plain box colour.
    const QColor middleLeft = image.pixelColor(4, image.height() / 2);
    EXPECT_EQ(middleLeft, QColor(Qt::black)) << "the box is black";
    EXPECT_NE(image.pixelColor(0, 0), QColor(Qt::black)) << "the corners are rounded";
    // Where the glyphs fall depends on the font, so the whole image is searched for one nearly
    // white pixel. Smoothed edges are greyer, which is why the test is for lightness and stops at
    // the first hit.
    bool hasWhite = false;
    for (int x = 0; x < image.width() && !hasWhite; ++x)
        for (int y = 0; y < image.height() && !hasWhite; ++y)
            hasWhite = image.pixelColor(x, y).lightness() > 240;
    EXPECT_TRUE(hasWhite) << "the text is white";

    // Keeping the window usable under a notice.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(buttonClicks, 1);
}

TEST_F(OverlayLayerTest, LoadingOverlayIsSingleAndTakesAllInput)
{
    OverlayLayer::showLoading(QStringLiteral("加载中..."));
    QPointer<LoadingOverlay> first = OverlayLayer::currentLoading();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->geometry(), window->rect());
    OverlayLayer::showLoading(QStringLiteral("操作中..."));
    // The second call keeps the same object and only changes its text. The findChildren count
    // below also rules out a second overlay that the getter does not report.
    EXPECT_EQ(OverlayLayer::currentLoading(), first.data()) << "at most one loading overlay";
    EXPECT_EQ(first->text(), QStringLiteral("操作中..."));
    EXPECT_EQ(window->findChildren<LoadingOverlay*>().size(), 1);

    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(field->text(), QString()) << "typing must not reach the page";
    EXPECT_EQ(buttonClicks, 0) << "clicks must not reach the page";

    OverlayLayer::dismissLoading();
    EXPECT_TRUE(test::waitUntil([&] { return first.isNull(); }));
    // The same input now gets through. The field holds "abc" and not "abcabc", and the count is 1
    // and not 2, so what was typed and clicked under the overlay was dropped, not kept for later.
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_EQ(buttonClicks, 1);
}

TEST_F(OverlayLayerTest, DismissLoadingWithoutAnOverlayDoesNothing)
{
    OverlayLayer::showPageNotice(QStringLiteral("仍然显示"));
    QPointer<Notice> notice = OverlayLayer::currentNotice();
    OverlayLayer::dismissLoading();
    OverlayLayer::dismissLoading();
    EXPECT_EQ(OverlayLayer::currentLoading(), nullptr);
    // Lets queued work run first, so a removal of the notice that was merely posted would show up
    // in the next check.
    QApplication::processEvents();
    EXPECT_TRUE(notice && notice->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(buttonClicks, 1);
}

TEST_F(OverlayLayerTest, ConfirmDefaultsAndCancel)
{
    int runs = 0;
    // Only the message and the action are given, so the title and both button texts checked below
    // are the defaults.
    OverlayLayer::confirm(QStringLiteral("确定要退出应用吗？"), [&] { ++runs; });
    QPointer<ConfirmDialog> dialog = OverlayLayer::currentConfirm();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("提示"));
    EXPECT_EQ(dialog->message(), QStringLiteral("确定要退出应用吗？"));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog->geometry(), window->rect());

    // The whole window is dimmed to 38 % black.
    dialog->hide();
    // The dialog is hidden for this reading to get the undimmed colour of the same pixel, near the
    // corner and away from the field and the button.
    const int before = window->grab().toImage().pixelColor(2, 2).red();
    dialog->show();
    const int after = window->grab().toImage().pixelColor(2, 2).red();
    // Black at 38 % leaves 62 % of each colour channel: a red value of 240 becomes 148.8, rounded
    // to 149. The margin of 3 absorbs rounding in the painting.
    EXPECT_NEAR(after, qRound(before * 0.62), 3);

    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(runs, 0);
}

TEST_F(OverlayLayerTest, ConfirmRunsTheActionEvenWhenItReplacesEveryPage)
{
    QPointer<QLineEdit> page = field;
    int runs = 0;
    OverlayLayer::confirm(
        QStringLiteral("确定要切换账号吗？"),
        [&] {
            ++runs;
            // Switching account throws every page away and puts a new one in place.
            delete field;
            delete button;
            // The fixture's pointers are cleared because the widgets are gone; page, a QPointer to
            // the old field, records the deletion for the check below.
            field = nullptr;
            button = nullptr;
            window->layout()->addWidget(new QLineEdit(window.get()));
        },
        QStringLiteral("切换账号"), QStringLiteral("切换"));
    QPointer<ConfirmDialog> dialog = OverlayLayer::currentConfirm();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("切换"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // Checked without waiting: the action has to run within the click itself. Only the dialog's
    // own deletion may come later.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
}

TEST_F(OverlayLayerTest, ConfirmFollowsKeyboardHabits)
{
    int runs = 0;
    OverlayLayer::confirm(QStringLiteral("确定吗？"), [&] { ++runs; });
    QPointer<ConfirmDialog> dialog = OverlayLayer::currentConfirm();
    // The key goes to the dialog as a whole and not to one of its buttons, so this tests the
    // dialog's own handling of Escape, and below of Enter.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(runs, 0);

    OverlayLayer::confirm(QStringLiteral("确定吗？"), [&] { ++runs; });
    dialog = OverlayLayer::currentConfirm();
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(runs, 1);
}

// Finds the dialog among the application's top-level windows, because askText hands out only the
// answer. Hidden ones are skipped so that a dialog already closed but not yet deleted is not taken
// for the new one. Gives null when none is open.
TextInputDialog* openTextInputDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<TextInputDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Acts on the text-input dialog once it is shown.
void whenDialogOpens(std::function<void(TextInputDialog*)> act)
{
    // Call this before askText: the timer fires only once the event loop runs, which happens while
    // the answer is awaited. The action is captured by copy because this function has returned by
    // then.
    QTimer::singleShot(0, [act] {
        // A failed assertion leaves the lambda here, so the action is never called with a null
        // dialog.
        ASSERT_TRUE(test::waitUntil([] { return openTextInputDialog() != nullptr; }));
        act(openTextInputDialog());
    });
}

TEST_F(OverlayLayerTest, AskTextConfirmedEmptyYieldsAnEmptyText)
{
    whenDialogOpens([](TextInputDialog* dialog) {
        EXPECT_EQ(dialog->field()->placeholderText(), QStringLiteral("请输入文件夹名称"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("新建文件夹"));
        EXPECT_TRUE(dialog->isModal());
        EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("取消"));
        EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("确定"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    });
    const auto text = test::await(OverlayLayer::askText(window.get(), QStringLiteral("请输入文件夹名称"),
                                                        QStringLiteral("新建文件夹")));
    // The optional separates the two outcomes: it holds an empty string after confirming an empty
    // field and holds nothing after a cancel.
    ASSERT_TRUE(text.has_value()) << "an empty confirmed field is an answer, not a cancel";
    EXPECT_EQ(*text, QString());
}

TEST_F(OverlayLayerTest, AskTextCancelledYieldsNone)
{
    // Cancelling gives no text even though the field was filled with an initial name. The second
    // round does the same through Escape, pressed in the field, where the user's cursor would be.
    whenDialogOpens([](TextInputDialog* dialog) { QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton); });
    EXPECT_FALSE(test::await(OverlayLayer::askText(window.get(), QStringLiteral("请输入新名称"),
                                                   QStringLiteral("重命名"), QStringLiteral("旧名字.txt")))
                     .has_value());

    whenDialogOpens([](TextInputDialog* dialog) { QTest::keyClick(dialog->field(), Qt::Key_Escape); });
    EXPECT_FALSE(test::await(OverlayLayer::askText(window.get(), QStringLiteral("请输入新名称"),
                                                   QStringLiteral("重命名")))
                     .has_value());
}

TEST_F(OverlayLayerTest, AskTextStartsWithTheInitialTextAndEnterConfirmsTheEdit)
{
    whenDialogOpens([](TextInputDialog* dialog) {
        EXPECT_EQ(dialog->field()->text(), QStringLiteral("旧名字.txt"));
        // Replaces the initial name, so the answer can only match if it is read from the field at
        // the time Enter is pressed.
        dialog->field()->setText(QStringLiteral("新名字.txt"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
    });
    const auto text = test::await(OverlayLayer::askText(window.get(), QStringLiteral("请输入新名称"),
                                                        QStringLiteral("重命名"), QStringLiteral("旧名字.txt")));
    EXPECT_EQ(text, std::optional<QString>(QStringLiteral("新名字.txt")));
}

// A screen reader walks the window's children: while a question is drawn over the window it must
// find that dialog alone, named by its title, and nothing behind it; a modal window of the
// application hides the whole window.
TEST_F(OverlayLayerTest, ScreenReadersReachOnlyTheDialogDrawnOverTheWindow)
{
    QAccessible::setActive(true);
    // This one interface is kept for the whole test, so its children must be worked out afresh at
    // each query as dialogs come and go.
    QAccessibleInterface* host = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_TRUE(host);
    // Walks the children again on each call and skips positions that have no interface.
    const auto childObjects = [&] {
        QList<QObject*> objects;
        for (int i = 0; i < host->childCount(); ++i)
            if (QAccessibleInterface* child = host->child(i))
                objects << child->object();
        return objects;
    };
    EXPECT_TRUE(childObjects().contains(button));

    OverlayLayer::confirm(QStringLiteral("确定要删除吗？"), [] {}, QStringLiteral("删除确认"));
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    ASSERT_EQ(host->childCount(), 1);
    QAccessibleInterface* dialog = host->child(0);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->object(), question);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("删除确认"));
    EXPECT_EQ(host->indexOfChild(QAccessible::queryAccessibleInterface(button)), -1);
    // The dialog's shade covers the window: a point over the button finds the dialog.
    const QPoint overButton = button->mapToGlobal(QPoint(2, 2));
    // Finding nothing at this point is accepted too; what must not come back is the button under
    // the shade.
    QAccessibleInterface* hit = host->childAt(overButton.x(), overButton.y());
    EXPECT_TRUE(!hit || hit->object() == question);

    question->reject();
    // The rejected question is deleted later, so the deletion is carried out now, before the page
    // is looked for again.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(childObjects().contains(button)) << "reachable again once the question is gone";

    // Lives on the stack although the window is its parent: it is destroyed when the test ends,
    // before TearDown deletes the window, and takes itself off the window's child list.
    QDialog modal(window.get());
    modal.setModal(true);
    modal.show();
    EXPECT_EQ(host->childCount(), 0) << "a modal window leaves nothing behind it reachable";
    modal.hide();
    EXPECT_TRUE(childObjects().contains(button));
}

} // namespace
} // namespace zelvo
