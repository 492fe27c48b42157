// The account summary, the "我的信息" dialog and the agreement pages.
#include "account/ui/AccountSummary.h"
#include "account/ui/AgreementPage.h"
#include "account/ui/ProfileDialog.h"

#include "TestSupport.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// 64-bit on purpose: 25 * kGiB, used below, would overflow a 32-bit int.
constexpr qint64 kGiB = 1LL << 30;

struct SizeCase {
    qint64 value;
    const char* text;
};

class ByteSizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTextTest, WritesTwoDecimalsInUnitsOf1024) {
    EXPECT_EQ(AccountSummary::byteSizeText(GetParam().value), QString::fromUtf8(GetParam().text));
}

// Zero and negative sizes share the bare "0 B", without decimals. The unit is chosen before
// rounding: 1048575 is still below 1 MB, so it is divided by 1024 to 1023.999 and printed as
// "1024.00 KB". TB is the largest unit, which is why 2^50 bytes read "1024.00 TB" and not a
// further step up.
INSTANTIATE_TEST_SUITE_P(Values, ByteSizeTextTest,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{-5, "0 B"}, SizeCase{1, "1.00 B"},
                                           SizeCase{1023, "1023.00 B"}, SizeCase{1024, "1.00 KB"},
                                           SizeCase{1536, "1.50 KB"}, SizeCase{1048575, "1024.00 KB"},
                                           SizeCase{1048576, "1.00 MB"}, SizeCase{kGiB, "1.00 GB"},
                                           SizeCase{5 * kGiB + kGiB / 4, "5.25 GB"},
                                           SizeCase{1LL << 40, "1.00 TB"},
                                           SizeCase{1LL << 50, "1024.00 TB"}));

// Only a real calendar date is cut down to its day. "2027-13-45" has the right shape but no such
// month exists, so it comes back untouched, just like plain text.
TEST(AccountSummaryDates, ReadsIsoDatesAndKeepsAnythingElseAsSent) {
    const QList<std::pair<QString, QString>> cases = {
        {"2027-06-30", "2027-06-30"},
        {"2027-06-30T00:00:00Z", "2027-06-30"},
        {"2027-06-30T23:30:00+08:00", "2027-06-30"}, // the date as written, no shift to UTC
        {"2027-06-30T10:00:00.123Z", "2027-06-30"},
        {"2027-06-30T10:00:00", "2027-06-30"},
        {"2027-06-30 23:59:59", "2027-06-30"}, // a space for the "T", as the service sends it
        {"永久", "永久"},
        {"2027-13-45", "2027-13-45"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(AccountSummary::dateText(input), expected) << input.toStdString();
}

// A null date means that membership is absent. The other numbers are chosen to tell the sources
// apart: 5 of 20 GiB gives the ratio 0.25, while the VIP line must show vusedStore (1.00 GB) and
// the SVIP line susedStore (1.50 GB), so a mix-up of the two counters changes the text.
UserInfo member(const QString& vip, const QString& svip) {
    UserInfo user;
    user.store = 20 * kGiB;
    user.usedStore = 5 * kGiB;
    user.vusedStore = kGiB;
    user.susedStore = 3 * kGiB / 2;
    user.vipEndTime = vip;
    user.svipEndTime = svip;
    return user;
}

// One user with the complete text expected, in display order; a missing, extra or moved line fails
// the comparison.
struct SummaryCase {
    const char* name;
    UserInfo user;
    QStringList texts;
    int barValue; // of 1000; -1 when there are no bars
};

class AccountSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(AccountSummaryTest, ShowsTheMembershipLinesQuotaBlockAndVersion) {
    const SummaryCase& c = GetParam();
    AccountSummary summary;
    summary.setUser(c.user);
    EXPECT_EQ(summary.texts(), c.texts) << c.name;
    const QList<QProgressBar*> bars = summary.bars();
    // Without a membership the quota block is left out altogether, so the bars must not exist; a
    // bar standing at 0 would be wrong here.
    if (c.barValue < 0) {
        EXPECT_TRUE(bars.isEmpty()) << c.name;
    } else {
        // Fatal on purpose: with no bars at all the loop below would check nothing and pass.
        ASSERT_EQ(bars.size(), 2) << c.name;
        for (QProgressBar* bar : bars)
            EXPECT_EQ(bar->value(), c.barValue) << c.name << ": both bars show the large-file ratio";
    }
}

// A member who was granted no space. The ratio would divide by zero here, so it has to come out as
// 0, with the total written as "0 B".
UserInfo storeZero() {
    UserInfo user = member(QString(), "2028-01-01");
    user.store = 0;
    return user;
}

// 25 of 20 GiB is a ratio of 1.25, which the bar has to cap at 1000 of 1000. The text is not
// capped and still reads "25.00 GB / 20.00 GB".
UserInfo overQuota() {
    UserInfo user = member("2027-06-30", QString());
    user.usedStore = 25 * kGiB;
    return user;
}

// Ends the expected list in each case and is the whole list for a user without membership. It is
// spelled out here, so a change of the displayed version needs a change here too.
const QString kVersion = QStringLiteral("版本：v2.1.0");

// The bar values follow from the sizes set by member(): 5 / 20 * 1000 = 250. The cases are named
// by index because GoogleTest accepts only letters, digits and underscores in such names, and the
// descriptions hold spaces and colons; the descriptions appear in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    Members, AccountSummaryTest,
    ::testing::Values(SummaryCase{"no membership", member(QString(), QString()), {kVersion}, -1},
                      SummaryCase{"VIP",
                                  member("2027-06-30T00:00:00Z", QString()),
                                  {"VIP：2027-06-30", "300MB不限空间：", "1.00 GB / ∞", "大文件空间：",
                                   "5.00 GB / 20.00 GB", kVersion},
                                  250},
                      SummaryCase{"SVIP",
                                  member(QString(), "2028-01-01"),
                                  {"SVIP：2028-01-01", "600MB不限空间：", "1.50 GB / ∞", "大文件空间：",
                                   "5.00 GB / 20.00 GB", kVersion},
                                  250},
                      SummaryCase{"both: the SVIP block wins",
                                  member("2027-06-30", "2028-01-01"),
                                  {"VIP：2027-06-30", "SVIP：2028-01-01", "600MB不限空间：", "1.50 GB / ∞",
                                   "大文件空间：", "5.00 GB / 20.00 GB", kVersion},
                                  250},
                      SummaryCase{"store 0: empty bars, total 0 B",
                                  storeZero(),
                                  {"SVIP：2028-01-01", "600MB不限空间：", "1.50 GB / ∞", "大文件空间：",
                                   "5.00 GB / 0 B", kVersion},
                                  0},
                      SummaryCase{"more used than granted: full bars",
                                  overQuota(),
                                  {"VIP：2027-06-30", "300MB不限空间：", "1.00 GB / ∞", "大文件空间：",
                                   "25.00 GB / 20.00 GB", kVersion},
                                  1000}),
    [](const auto& info) { return std::to_string(info.index); });

// The first user fills both date lines and the quota block, so anything setUser fails to remove
// shows up after the second call.
TEST(AccountSummaryRebuild, ANewUserReplacesEveryLine) {
    AccountSummary summary;
    summary.setUser(member("2027-06-30", "2028-01-01"));
    summary.setUser(member(QString(), QString()));
    EXPECT_EQ(summary.texts(), QStringList{kVersion});
    EXPECT_TRUE(summary.bars().isEmpty());
    // The ratio depends on the sizes alone: this user has no bars, yet 5 of 20 GiB still gives
    // 0.25. Hiding the bars is decided separately from the dates.
    EXPECT_DOUBLE_EQ(AccountSummary::fillRatio(member(QString(), QString())), 0.25);
    EXPECT_DOUBLE_EQ(AccountSummary::fillRatio(storeZero()), 0.0);
}

// A window with the overlay layer, for the dialog and the pages.
class AccountWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        // The layer must be in place before a test runs, as the copy notices are looked up through
        // OverlayLayer.
        OverlayLayer::install(window.get());
        window->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        // Objects released with deleteLater wait for an event loop, and none is running here.
        // Delivering the deferred deletes by hand keeps leftovers from reaching the next test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(AccountWindowTest, ProfileDialogCopiesEachValue) {
    UserInfo user;
    user.id = QStringLiteral("U-20240501");
    user.phone = QStringLiteral("13912345678");
    user.nickname = QStringLiteral("小龟");
    ProfileDialog* dialog = ProfileDialog::showFor(user, window.get());
    // The guard turns null when the dialog is destroyed. The raw pointer would dangle from then
    // on, so it is not used again until showFor supplies a new dialog.
    QPointer<ProfileDialog> guard = dialog;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("我的信息"));
    EXPECT_EQ(dialog->width(), ProfileDialog::kWidth);
    EXPECT_TRUE(dialog->isModal());

    const QList<std::pair<ProfileDialog::Row, QString>> rows = {
        {ProfileDialog::Row::Uid, user.id},
        {ProfileDialog::Row::Phone, user.phone},
        {ProfileDialog::Row::Nickname, user.nickname}};
    for (const auto& [row, value] : rows) {
        EXPECT_EQ(dialog->field(row)->text(), value);
        EXPECT_TRUE(dialog->field(row)->isReadOnly());
        // Overwrites the clipboard before each click, so the value found afterwards can only come
        // from this row's button.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        QToolButton* copy = dialog->copyButton(row);
        EXPECT_FALSE(copy->accessibleName().isEmpty()) << "icon-only buttons need a name";
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), value);
        Notice* notice = OverlayLayer::currentNotice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text(), QStringLiteral("已复制"));
    }
    QStringList labels;
    for (auto* label : dialog->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("UID：") && labels.contains("手机号：") && labels.contains("昵称："));

    dialog->confirmButton()->click();
    // Closing only schedules the deletion; it has to be delivered before the guard can tell that
    // the dialog is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "确定 only closes the dialog";

    // A second dialog is needed because the first is destroyed by now; this one covers the cancel
    // button.
    dialog = ProfileDialog::showFor(user, window.get());
    guard = dialog;
    dialog->cancelButton()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(AgreementContent, SectionHeadingsInOrderEachWithNumberedClauses) {
    const QStringList privacy = {"1. 信息收集",          "2. 信息使用",         "3. 信息共享",
                                 "4. 信息安全",          "5. 信息的存储与保留", "6. 您的权利",
                                 "7. Cookies与追踪技术", "8. 第三方链接",       "9. 隐私政策的变更"};
    const QStringList service = {"1. 服务概述",  "2. 服务内容",       "3. 用户责任",
                                 "4. 账户安全",  "5. 文件存储与删除", "6. 隐私保护",
                                 "7. 服务费用",  "8. 免责声明",       "9. 知识产权",
                                 "10. 协议修改", "11. 终止条款",      "12. 法律适用与争议解决",
                                 "13. 其他条款"};
    for (const auto& [kind, headings] : {std::pair{AgreementPage::Kind::PrivacyPolicy, privacy},
                                         std::pair{AgreementPage::Kind::ServiceAgreement, service}}) {
        const AgreementPage::Content content = AgreementPage::content(kind);
        EXPECT_FALSE(content.introduction.isEmpty());
        QStringList found;
        for (const auto& section : content.sections)
            found << section.heading;
        // Compares whole lists, so a heading that is missing, added or out of order fails.
        EXPECT_EQ(found, headings);
        for (int i = 0; i < content.sections.size(); ++i) {
            const QString number = QString::number(i + 1);
            // The clause number comes from the position: index 9 must start with "10.1 ". The
            // space after it matters, since without it "1.1" would also match "1.10".
            EXPECT_TRUE(content.sections[i].body.startsWith(number + QStringLiteral(".1 ")))
                << content.sections[i].heading.toStdString();
            // Requires a second clause in each section, with a blank line in front of it.
            EXPECT_TRUE(
                content.sections[i].body.contains(QStringLiteral("\n\n") + number + QStringLiteral(".2 ")))
                << "sub-clauses are separated by blank lines: " << content.sections[i].heading.toStdString();
        }
    }
}

TEST(AgreementContent, ParseSplitsAtNumberedHeadingsOnly) {
    const AgreementPage::Content content = AgreementPage::parse(
        QStringLiteral("开头一段。\n\n1. 第一节\n\n1.1 条款一。\n\n1.2 条款二。\n10. 第十节\n10.1 内容。\n"));
    EXPECT_EQ(content.introduction, QStringLiteral("开头一段。"));
    ASSERT_EQ(content.sections.size(), 2);
    EXPECT_EQ(content.sections[0].heading, QStringLiteral("1. 第一节"));
    EXPECT_EQ(content.sections[0].body, QStringLiteral("1.1 条款一。\n\n1.2 条款二。"));
    EXPECT_EQ(content.sections[1].heading, QStringLiteral("10. 第十节"));
    EXPECT_EQ(content.sections[1].body, QStringLiteral("10.1 内容。"));
}

TEST_F(AccountWindowTest, AgreementPageFadesInWithItsLayoutAndGoesBack) {
    // Held through a QPointer because the page deletes itself when it closes, and the test detects
    // that by the pointer turning null.
    QPointer<AgreementPage> page = AgreementPage::open(window.get(), AgreementPage::Kind::ServiceAgreement);
    ASSERT_TRUE(page);
    // The page is a child of the window, so its geometry is in window coordinates and covering it
    // fully means being equal to rect().
    EXPECT_EQ(page->geometry(), window->rect());
    EXPECT_TRUE(page->isVisible());
    auto* back = page->findChild<QPushButton*>(QStringLiteral("backButton"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), QStringLiteral("返回"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), QStringLiteral("服务协议"));

    QPropertyAnimation* fade = page->fadeIn();
    EXPECT_EQ(fade->duration(), AgreementPage::kFadeInMs);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    // Must be checked before any event processing, which could let the fade finish.
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(test::waitUntil([&] { return fade->state() == QAbstractAnimation::Stopped; }, 3000));
    // The effect has to be removed when the fade ends, not merely left at full opacity.
    EXPECT_EQ(page->body()->graphicsEffect(), nullptr) << "fully shown once the fade is over";

    // The body: centred title, the introduction, then a bold heading 1.5 times the body size above
    // justified paragraphs with a line height of 1.6, per section, in order.
    QTextBlock block = page->body()->document()->begin();
    EXPECT_EQ(block.text(), QStringLiteral("服务协议"));
    EXPECT_TRUE(block.blockFormat().alignment() & Qt::AlignHCenter);
    block = block.next();
    // The introduction supplies the body size against which the headings are measured, so the
    // ratio holds whatever the base font is.
    const int bodyPixels = block.charFormat().font().pixelSize();
    EXPECT_EQ(block.text(), AgreementPage::content(AgreementPage::Kind::ServiceAgreement).introduction);
    QStringList headings;
    for (block = block.next(); block.isValid(); block = block.next()) {
        // The first fragment's weight tells headings from paragraphs. A heading that lost its bold
        // would be checked as a paragraph and also be missing from the count below.
        const QTextCharFormat chars = block.begin().fragment().charFormat();
        if (chars.font().bold()) {
            headings << block.text();
            // Rounded because pixel sizes are whole numbers: a body of 15 px would need 23 px,
            // from 22.5.
            EXPECT_EQ(chars.font().pixelSize(), qRound(bodyPixels * 1.5)) << block.text().toStdString();
        } else {
            EXPECT_EQ(block.blockFormat().alignment(), Qt::AlignJustify) << block.text().toStdString();
            EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
            // With ProportionalHeight the value is a percentage, so 160 stands for a factor of
            // 1.6.
            EXPECT_DOUBLE_EQ(block.blockFormat().lineHeight(), 160.0);
        }
    }
    EXPECT_EQ(headings.size(), 13);
    // Index 11 is the twelfth heading. value() returns an empty string when the list is too short,
    // so a wrong count above gives a second failure here, not a crash.
    EXPECT_EQ(headings.value(11), QStringLiteral("12. 法律适用与争议解决"));

    window->resize(1400, 900);
    // Lets the events caused by the resize run before the sizes are compared.
    QApplication::processEvents();
    EXPECT_EQ(page->geometry(), window->rect()) << "the page keeps covering the window";

    back->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "返回 closes the page";

    // Escape goes back too, from wherever the focus is on the page.
    page = AgreementPage::open(window.get(), AgreementPage::Kind::PrivacyPolicy);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), QStringLiteral("隐私政策"));
    // The key goes to the text body, not to the page, so the page must receive Escape even when a
    // child has the focus.
    QTest::keyClick(page->body(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "Escape closes the page";
}

} // namespace
} // namespace zelvo
