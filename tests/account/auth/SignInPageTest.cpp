// The sign-in page, offscreen, against the in-process dev server.
#include "AuthFixture.h"

#include "account/AuthInputRules.h"
#include "account/ui/AgreementPage.h"
#include "account/ui/EyeButton.h"
#include "account/ui/QrCodeView.h"
#include "account/ui/SignInPage.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Mode = SignInPage::Mode;

// Each test starts with its own auth state and calls makePage to put one sign-in page into the
// window. The link, click and requestCode helpers then drive the page through its widgets. link
// and requestCode use m_page, so makePage has to run before them.
class SignInPageTest : public test::AuthFixture {
protected:
    void SetUp() override {
        AuthFixture::SetUp();
        m_state = makeAuthState();
    }

    void TearDown() override {
        // The state holds the client; an open keep-alive connection would hold up the server's stop.
        m_state.reset();
        AuthFixture::TearDown();
    }

    // The window is the page's parent and deletes it, so the returned pointer must not be deleted
    // or kept past the window. With the default tick of one second the countdown hardly moves
    // during a test. Tests that watch it pass a shorter tick.
    SignInPage* makePage(std::chrono::milliseconds tick = 1000ms) {
        SignInPage::Options options;
        options.countdownTick = tick;
        options.website = QStringLiteral("https://zelvo.example/app");
        m_page = new SignInPage(m_state, options, m_window.get());
        m_windowLayout->addWidget(m_page);
        m_window->show();
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return m_page;
    }

    // Looks links up by object name at any depth below the page. An unknown name gives null, which
    // click reports as a failure.
    QPushButton* link(const char* name) const { return m_page->findChild<QPushButton*>(QLatin1String(name)); }

    // The visibility check keeps a test from pressing something a person could not see in the
    // current mode. A failed ASSERT leaves only this helper, so the calling test carries on after
    // it.
    void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // Presses the code button and waits for the service's answer.
    void requestCode(const QString& phone) {
        m_page->phoneField()->setText(phone);
        // Counted before the click, so that a code request sent earlier in the same test does not
        // satisfy the wait below.
        const auto before = requestsTo("/base/sendSms").size();
        click(m_page->codeButton());
        // Two waits: the first ends when the server has seen the request, the second when the page
        // has shown the success notice. A refused request gets past the first and fails in the
        // second.
        ASSERT_TRUE(test::waitUntil([&] { return requestsTo("/base/sendSms").size() > before; }));
        ASSERT_TRUE(test::waitUntil([&] { return noticeText() == QStringLiteral("验证码已发送"); }));
    }

    std::shared_ptr<AuthState> m_state;
    // Turns null by itself when the page is deleted, whether by its window or by a test that
    // deletes it during a sign-in.
    QPointer<SignInPage> m_page;
};

enum class Press { Action, CodeButton };

// One row of the rules table: what is typed, which button is pressed and what should follow. The
// path is read only for rows that send, so rows with a notice leave it null.
struct RuleCase {
    Mode mode;
    Press press;
    const char* phone;
    const char* password;
    const char* code;
    bool agreed;
    // The rule's notice, or empty when the input passes and the request goes out.
    QString notice;
    const char* path;
};

// The input rules in the order they are checked, for every form, and the notice each shows.
TEST_F(SignInPageTest, InputRulesShowTheirNoticeAndSendNothing) {
    using namespace authtext;
    const QString sent;
    // This number gets an account before the rows run, with a password that differs from those in
    // the sending sign-in rows, so the service refuses them and the page stays open. Registering
    // with it still sends a request. The code request in Register mode uses another number, since
    // a registered one is refused.
    const char* const phone = "13900000010";
    // Many rows sit right at a limit: ten digits for the phone, 5 and 16 characters for the
    // password where 6 to 15 pass, 5 for the code. Rows that break two rules fix the order: in
    // Register a 16-character password with an empty code shows the password notice, so the
    // password is checked before the code.
    const RuleCase cases[] = {
        // Sign in: phone, then password with the phone's length, then the password's length.
        {Mode::SignIn, Press::Action, "", "", "", false, kBadCredentials, nullptr},
        {Mode::SignIn, Press::Action, "", "secret-pw10", "", false, kBadCredentials, nullptr},
        {Mode::SignIn, Press::Action, phone, "", "", false, kBadCredentials, nullptr},
        {Mode::SignIn, Press::Action, "1390000001", "secret-pw10", "", false, kBadCredentials, nullptr},
        {Mode::SignIn, Press::Action, phone, "12345", "", false, kPasswordLength, nullptr},
        {Mode::SignIn, Press::Action, phone, "abcdefghijklmnop", "", false, kPasswordLength, nullptr},
        {Mode::SignIn, Press::Action, phone, "abcdefghijklmno", "", false, sent, "/base/loginPc"},
        // Lengths count characters, not UTF-16 units: 15 characters, 17 units.
        {Mode::SignIn, Press::Action, phone, "密码密码🔒🔒abcdefghi", "", false, sent, "/base/loginPc"},
        // Register: the agreement first of all, the code's length last.
        {Mode::Register, Press::Action, "", "", "", false, kAgreementMissing, nullptr},
        {Mode::Register, Press::Action, phone, "secret-pw10", "123456", false, kAgreementMissing, nullptr},
        {Mode::Register, Press::Action, "", "", "", true, kBadCredentials, nullptr},
        {Mode::Register, Press::Action, phone, "", "123456", true, kBadCredentials, nullptr},
        {Mode::Register, Press::Action, "1390000001", "secret-pw10", "123456", true, kBadCredentials,
         nullptr},
        {Mode::Register, Press::Action, phone, "12345", "123456", true, kPasswordLength, nullptr},
        {Mode::Register, Press::Action, phone, "abcdefghijklmnop", "", true, kPasswordLength, nullptr},
        {Mode::Register, Press::Action, phone, "secret-pw10", "12345", true, kCodeLength, nullptr},
        {Mode::Register, Press::Action, phone, "secret-pw10", "", true, kCodeLength, nullptr},
        {Mode::Register, Press::Action, phone, "secret-pw10", "123456", true, sent, "/base/register"},
        // Reset: phone and password; the code's length is not checked.
        {Mode::ResetPassword, Press::Action, "", "", "", false, kBadCredentials, nullptr},
        {Mode::ResetPassword, Press::Action, "1390000001", "secret-pw10", "123456", false, kBadCredentials,
         nullptr},
        {Mode::ResetPassword, Press::Action, phone, "", "1234", false, kBadCredentials, nullptr},
        {Mode::ResetPassword, Press::Action, phone, "12345", "123456", false, kPasswordLength, nullptr},
        {Mode::ResetPassword, Press::Action, phone, "secret-pw10", "1234", false, sent, "/base/resetPass"},
        {Mode::ResetPassword, Press::Action, phone, "secret-pw10", "", false, sent, "/base/resetPass"},
        // The code button: an 11-character phone.
        {Mode::Register, Press::CodeButton, "", "", "", false, kBadPhone, nullptr},
        {Mode::Register, Press::CodeButton, "1390000001", "", "", true, kBadPhone, nullptr},
        {Mode::ResetPassword, Press::CodeButton, "", "", "", false, kBadPhone, nullptr},
        {Mode::Register, Press::CodeButton, "13900000099", "", "", false, sent, "/base/sendSms"},
        {Mode::ResetPassword, Press::CodeButton, phone, "", "", false, sent, "/base/sendSms"},
    };
    createUser(QString::fromLatin1(phone), QStringLiteral("secret-pw10"));
    for (const auto& c : cases)
        test::recordSecret(QString::fromUtf8(c.password));
    makePage();

    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++) + ": " + c.phone + " / " + c.password + " / " + c.code);
        // The mode comes first because changing it empties the fields and unticks the box. It also
        // ends a running countdown: the Register row that sends a code hides the code button, and
        // the switch to ResetPassword brings it back for the next row. A row after a sent code
        // therefore needs a different mode if it presses that button.
        m_page->switchMode(c.mode);
        m_page->phoneField()->setText(QString::fromUtf8(c.phone));
        m_page->passwordField()->setText(QString::fromUtf8(c.password));
        m_page->codeField()->setText(QString::fromUtf8(c.code));
        m_page->agreementBox()->setChecked(c.agreed);
        // Cleared for each row, so the request counts below belong to this row alone.
        m_server->clearRequests();
        // Neighbouring rows often expect the same text, so the text alone can't show that a new
        // notice appeared; the object must differ too. The QPointer turns null if the old notice
        // is deleted, so a new one at the same address is not taken for the old one.
        const QPointer<Notice> before = OverlayLayer::currentNotice();

        // The cast gives both branches of the conditional one common type.
        click(c.press == Press::Action ? static_cast<QWidget*>(m_page->actionButton())
                                       : m_page->codeButton());

        if (!c.notice.isEmpty()) {
            // There is no wait here: the rules have to be checked, and the notice shown, before
            // the click returns.
            EXPECT_NE(OverlayLayer::currentNotice(), before.data()) << "a notice is shown at once";
            EXPECT_EQ(noticeText(), c.notice);
            // A request that never comes can't be waited for, so a wrongly sent one gets 50 ms to
            // reach the server.
            test::spin(50);
            EXPECT_TRUE(m_server->requests().empty()) << "a failed rule sends nothing";
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return requestsTo(c.path).size() == 1; }));
            // The service's answer is shown; the overlay of a sign-in is gone again.
            EXPECT_TRUE(test::waitUntil([&] {
                return OverlayLayer::currentNotice() != before.data() && !OverlayLayer::currentLoading();
            }));
            // Counts requests to every path, so an extra call elsewhere fails the row as well.
            EXPECT_EQ(m_server->requests().size(), 1u);
        }
    }
}

TEST_F(SignInPageTest, FieldsFilterTheirInput) {
    makePage();
    m_page->switchMode(Mode::Register);
    // Typed key by key, so each character meets the field's filter as in real use. Without a, b
    // and x the input is 1380013800099; the first eleven digits stay and the two nines are
    // refused.
    QTest::keyClicks(m_page->phoneField(), QStringLiteral("13a8b0013800099x"));
    EXPECT_EQ(m_page->phoneField()->text(), QStringLiteral("13800138000"))
        << "letters and a twelfth digit are refused";
    // The letters drop out and leave 1234567, of which the seventh digit is refused.
    QTest::keyClicks(m_page->codeField(), QStringLiteral("12ab34567"));
    EXPECT_EQ(m_page->codeField()->text(), QStringLiteral("123456"));

    const QString longPassword = QStringLiteral("Any chars: !@# and more than fifteen");
    test::recordSecret(longPassword + QStringLiteral("密码"));
    QTest::keyClicks(m_page->passwordField(), longPassword);
    // Chinese text usually arrives as a block from an input method or a paste, which insert
    // imitates. The length rule is applied only when the form is submitted.
    m_page->passwordField()->insert(QStringLiteral("密码"));
    EXPECT_EQ(m_page->passwordField()->text(), longPassword + QStringLiteral("密码"))
        << "no limit while typing";
}

TEST_F(SignInPageTest, EyeButtonShowsAndHidesThePassword) {
    makePage();
    QLineEdit* password = m_page->passwordField();
    EyeButton* eye = m_page->eyeButton();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(eye->isChecked());
    // The accessible name tells what the next click will do, so it reads "show" while the password
    // is hidden and "hide" while it is visible.
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("显示密码"));
    // A widget's geometry is in its parent's coordinates, so this comparison relies on the eye
    // being a child of the password field.
    EXPECT_TRUE(password->rect().contains(eye->geometry())) << "the eye sits inside the field";

    click(eye);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("隐藏密码"));
    click(eye);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

TEST_F(SignInPageTest, EachModeShowsItsFieldsButtonAndLinks) {
    // The links text holds the captions of the visible links, joined by a space in the order of
    // the name list in the loop below, not by their place on the screen. Sign-in shows the
    // register link and the forgotten-password link, in that order.
    struct Case {
        Mode mode;
        const char* action;
        bool codeRow;
        bool plainAgreement;
        bool agreementBox;
        const char* links;
    };
    const Case cases[] = {
        {Mode::SignIn, "登录", false, true, false, "注册账号 忘记密码"},
        {Mode::Register, "注册", true, false, true, "账号登录"},
        {Mode::ResetPassword, "重置", true, false, false, "账号登录"},
    };
    makePage();
    // A new page opens in sign-in mode without any call to switchMode.
    EXPECT_EQ(m_page->mode(), Mode::SignIn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        m_page->switchMode(c.mode);
        EXPECT_EQ(m_page->actionButton()->text(), QString::fromUtf8(c.action));
        EXPECT_EQ(m_page->actionButton()->width(), 300);
        EXPECT_EQ(m_page->codeField()->isVisible(), c.codeRow);
        EXPECT_EQ(m_page->codeButton()->isVisible(), c.codeRow);
        EXPECT_EQ(m_page->agreementBox()->isVisible(), c.agreementBox);
        auto* plain = m_page->findChild<QLabel*>(QStringLiteral("signInAgreement"));
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->isVisible(), c.plainAgreement);
        QStringList links;
        for (const char* name : {"registerLink", "forgotPasswordLink", "signInLink"})
            if (link(name)->isVisible())
                links << link(name)->text();
        EXPECT_EQ(links.join(' '), QString::fromUtf8(c.links));
    }
    // These values don't depend on the mode, so they are checked once. The loop ends in
    // ResetPassword, where the code row is visible and has been laid out.
    EXPECT_EQ(m_page->phoneField()->placeholderText(), QStringLiteral("请输入手机号"));
    EXPECT_EQ(m_page->passwordField()->placeholderText(), QStringLiteral("请输入6~15位密码"));
    EXPECT_EQ(m_page->codeField()->placeholderText(), QStringLiteral("请输入验证码"));
    EXPECT_EQ(m_page->codeField()->width(), 190);
    EXPECT_EQ(m_page->codeButton()->width(), 100);
}

TEST_F(SignInPageTest, AgreementLinksOpenTheirPagesOverTheWindow) {
    struct Case {
        const char* link;
        AgreementPage::Kind kind;
    };
    const Case cases[] = {
        {"serviceAgreementLink", AgreementPage::Kind::ServiceAgreement},
        {"privacyPolicyLink", AgreementPage::Kind::PrivacyPolicy},
    };
    makePage();
    // The agreement links are clicked in Register mode, and the page should still be in that mode
    // after each agreement page has closed.
    click(link("registerLink"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        click(link(c.link));
        // Searching by type alone is enough because only one agreement page is open at a time; the
        // check at the end of each round confirms that it is gone.
        auto* opened = m_window->findChild<AgreementPage*>();
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->kind(), c.kind);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_EQ(opened->geometry(), m_window->rect());
        // The signal is emitted directly in place of a press on the page's own back control.
        emit opened->backRequested();
        // An object passed to deleteLater goes away only when its deferred delete event is
        // delivered. Delivering it here lets the next line check the removal at once.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(m_window->findChild<AgreementPage*>());
        EXPECT_EQ(m_page->mode(), Mode::Register) << "the page below is as it was";
    }
}

TEST_F(SignInPageTest, CodeButtonCountsDownAndReturns) {
    // Shortens the 60 steps from a minute to 60 x 20 ms = 1.2 seconds.
    constexpr auto kTick = 20ms;
    makePage(kTick);
    click(link("registerLink"));
    ASSERT_EQ(m_page->mode(), Mode::Register);
    EXPECT_EQ(m_page->codeButton()->text(), QStringLiteral("点击获取"));

    QElapsedTimer clock;
    // Started before the request, so the measured time covers the whole countdown plus the round
    // trip. It can come out too long on a slow machine but not too short, which is why only a
    // lower bound is checked.
    clock.start();
    requestCode(QStringLiteral("13900000020"));
    // The first value lasts a single tick and may be over before the poll sees it, so 59 is
    // accepted as well as 60.
    ASSERT_TRUE(test::waitUntil([&] { return m_page->countdown() >= 59; }));
    EXPECT_FALSE(m_page->codeButton()->isVisible());
    EXPECT_TRUE(m_page->countdownLabel()->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return m_page->countdown() == 58; }));
    EXPECT_EQ(m_page->countdownLabel()->text(), QStringLiteral("58s"));

    ASSERT_TRUE(test::waitUntil([&] { return m_page->countdown() == 0; }, 10000));
    EXPECT_GE(clock.elapsed(), 60 * kTick.count()) << "one step per tick";
    EXPECT_TRUE(m_page->codeButton()->isVisible());
    EXPECT_FALSE(m_page->countdownLabel()->isVisible());
    // Five more ticks' worth of time, to show that the count stays at zero and does not go below
    // it or start again.
    test::spin(100);
    EXPECT_EQ(m_page->countdown(), 0);
    EXPECT_EQ(requestsTo("/base/sendSms").size(), 1u);
}

TEST_F(SignInPageTest, ModeSwitchResetsTheCountdownAndTheForm) {
    // At 100 ms a tick the countdown lasts six seconds, so it is still running when the mode
    // changes. The 300 ms wait at the end would then cover about three ticks of a timer that had
    // not been stopped.
    makePage(100ms);
    click(link("registerLink"));
    requestCode(QStringLiteral("13900000021"));
    ASSERT_TRUE(test::waitUntil([&] { return m_page->countdownLabel()->isVisible(); }));
    m_page->passwordField()->setText(QStringLiteral("typed-pw-1"));
    m_page->codeField()->setText(QStringLiteral("123"));
    m_page->agreementBox()->setChecked(true);

    click(link("signInLink"));
    // Back to Register, because sign-in mode shows neither the code button nor the agreement box.
    click(link("registerLink"));
    EXPECT_EQ(m_page->countdown(), 0);
    EXPECT_TRUE(m_page->codeButton()->isVisible()) << "点击获取 is back at once";
    EXPECT_TRUE(m_page->phoneField()->text().isEmpty());
    EXPECT_TRUE(m_page->passwordField()->text().isEmpty());
    EXPECT_TRUE(m_page->codeField()->text().isEmpty());
    EXPECT_FALSE(m_page->agreementBox()->isChecked());
    test::spin(300);
    EXPECT_EQ(m_page->countdown(), 0) << "the old timer no longer ticks";
}

TEST_F(SignInPageTest, RefusedCodeRequestShowsTheServiceMessageWithoutCountdown) {
    // The account exists already, so the service refuses a registration code for this number.
    createUser(QStringLiteral("13900000022"), QStringLiteral("secret-pw22"));
    makePage();
    click(link("registerLink"));
    m_page->phoneField()->setText(QStringLiteral("13900000022"));
    click(m_page->codeButton());
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == QStringLiteral("该手机号已注册"); }));
    // The countdown starts only after a successful answer. After a refusal the button stays in
    // place, so the user can correct the number and press it again at once.
    EXPECT_EQ(m_page->countdown(), 0);
    EXPECT_TRUE(m_page->codeButton()->isVisible());
}

TEST_F(SignInPageTest, SuccessfulRegistrationOrResetReturnsToSignInWithEmptyFields) {
    // Both flows take the same steps: open the form, get a code, fill in the fields, submit, land
    // on sign-in. They differ in that a reset needs an existing account, while a registration
    // needs a number without one.
    struct Case {
        const char* link;
        const char* phone;
        bool existing;
        const char* message;
    };
    const Case cases[] = {
        {"registerLink", "13900000030", false, "注册成功"},
        {"forgotPasswordLink", "13900000031", true, "密码重置成功"},
    };
    makePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const QString phone = QString::fromLatin1(c.phone);
        if (c.existing)
            createUser(phone, QStringLiteral("old-secret-1"));
        // One page serves both rows: the first ends in sign-in mode, where the link for the second
        // is visible.
        click(link(c.link));
        // This also fills in the phone field, so only the code and the password are typed below.
        requestCode(phone);
        // The code is read from the dev server, which stands in for the text message.
        const auto code = m_server->lastSmsCode(c.phone);
        ASSERT_TRUE(code);
        test::recordSecret(QString::fromStdString(*code));
        // The last two digits of the phone make the password differ per row, for example
        // new-secret-30, whose 13 characters are within the allowed 6 to 15.
        const QString password = QStringLiteral("new-secret-") + phone.right(2);
        test::recordSecret(password);
        QTest::keyClicks(m_page->codeField(), QString::fromStdString(*code));
        QTest::keyClicks(m_page->passwordField(), password);
        if (m_page->agreementBox()->isVisible())
            click(m_page->agreementBox());

        click(m_page->actionButton());
        ASSERT_TRUE(test::waitUntil([&] { return m_page->mode() == Mode::SignIn; }));
        EXPECT_EQ(noticeText(), QString::fromUtf8(c.message));
        EXPECT_TRUE(m_page->phoneField()->text().isEmpty());
        EXPECT_TRUE(m_page->passwordField()->text().isEmpty());
        EXPECT_TRUE(m_page->codeField()->text().isEmpty());
        EXPECT_EQ(m_page->actionButton()->text(), QStringLiteral("登录"));
        // The new password is the one the service now accepts.
        EXPECT_EQ(test::await(m_authService->login(phone, password)).code, 0);
    }
}

TEST_F(SignInPageTest, FailedRegistrationStaysWithTheServiceMessage) {
    makePage();
    click(link("registerLink"));
    requestCode(QStringLiteral("13900000032"));
    test::recordSecret(QStringLiteral("secret-pw32"));
    const auto sent = m_server->lastSmsCode("13900000032");
    ASSERT_TRUE(sent);
    // Picks a code that is certainly wrong but has six digits, so it passes the page's length rule
    // and the refusal comes from the service.
    m_page->codeField()->setText(*sent == "000000" ? QStringLiteral("111111") : QStringLiteral("000000"));
    m_page->passwordField()->setText(QStringLiteral("secret-pw32"));
    m_page->agreementBox()->setChecked(true);
    click(m_page->actionButton());
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == QStringLiteral("验证码错误"); }));
    EXPECT_EQ(m_page->mode(), Mode::Register);
    // The form keeps what was typed, so the user can correct the code without entering the phone
    // again.
    EXPECT_EQ(m_page->phoneField()->text(), QStringLiteral("13900000032"));
}

TEST_F(SignInPageTest, WideLayoutAbove600NarrowAtOrBelow) {
    makePage();
    // The page takes its new size from the window's layout, which may happen after resize returns.
    // Each check therefore waits until the page itself has the requested size.
    auto setWidth = [&](int width, int height = 700) {
        m_window->resize(width, height);
        return test::waitUntil([&] { return m_page->width() == width && m_page->height() == height; });
    };
    auto* wideView = m_page->findChild<QWidget*>(QStringLiteral("wideView"));
    auto* narrowView = m_page->findChild<QScrollArea*>(QStringLiteral("narrowView"));
    auto* version = m_page->findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_TRUE(wideView && narrowView && version);

    ASSERT_TRUE(setWidth(601));
    EXPECT_TRUE(m_page->isWideLayout());
    EXPECT_TRUE(m_page->qrCode()->isVisible());
    // Just above the threshold the code gives way so that the row fits (see the test below).
    EXPECT_LT(m_page->qrCode()->width(), 250);
    EXPECT_EQ(m_page->qrCode()->width(), m_page->qrCode()->height());
    EXPECT_EQ(m_page->qrCode()->text(), QStringLiteral("https://zelvo.example/app"));
    EXPECT_GT(m_page->qrCode()->moduleCount(), 0);
    EXPECT_TRUE(version->isVisible());
    EXPECT_EQ(version->text(), QStringLiteral("版本：v2.1.0"));
    // The one form moves between the two views instead of existing twice. Qt hides a widget when
    // it gets a new parent, so its visibility is checked again after each change of layout.
    EXPECT_TRUE(wideView->isAncestorOf(m_page->form()));

    ASSERT_TRUE(setWidth(600));
    EXPECT_FALSE(m_page->isWideLayout());
    EXPECT_FALSE(m_page->qrCode()->isVisible());
    EXPECT_FALSE(version->isVisible());
    EXPECT_TRUE(narrowView->isVisible());
    EXPECT_TRUE(narrowView->isAncestorOf(m_page->form()));
    EXPECT_TRUE(m_page->form()->isVisible());
    EXPECT_EQ(m_page->form()->width(), 300);

    // Short and narrow: the form scrolls.
    ASSERT_TRUE(setWidth(400, 300));
    // The scroll range is worked out during layout, hence the wait. A maximum above zero means
    // that the form is taller than the viewport.
    EXPECT_TRUE(test::waitUntil([&] { return narrowView->verticalScrollBar()->maximum() > 0; }));

    ASSERT_TRUE(setWidth(1000));
    // Returning from the narrow layout has to restore the wide one with the form in it. At this
    // width the QR code has room for its full 250 pixels.
    EXPECT_TRUE(m_page->isWideLayout());
    EXPECT_TRUE(m_page->form()->isVisible());
    EXPECT_EQ(m_page->form()->width(), 300);
    EXPECT_EQ(m_page->qrCode()->size(), QSize(250, 250));
    // The two widgets have different parents, so both origins are mapped to page coordinates
    // before they are compared.
    EXPECT_LT(m_page->qrCode()->mapTo(m_page, QPoint()).x(), m_page->form()->mapTo(m_page, QPoint()).x())
        << "the QR panel on the left, the form on the right";
}

TEST_F(SignInPageTest, EnterSignsInBehindTheLoadingOverlay) {
    createUser(QStringLiteral("13900000040"), QStringLiteral("secret-pw40"));
    makePage();
    QSignalSpy signedIn(m_page.data(), &SignInPage::signedIn);
    // Holds the answer back for 300 ms, so the overlay is certain to be still up when it is
    // checked.
    m_server->injectFault("/base/loginPc", {.delayMs = 300});
    QTest::keyClicks(m_page->phoneField(), QStringLiteral("13900000040"));
    QTest::keyClicks(m_page->passwordField(), QStringLiteral("secret-pw40"));
    QTest::keyClick(m_page->passwordField(), Qt::Key_Return);

    // Checked without a wait: the overlay has to be up by the time the key press has been handled.
    ASSERT_TRUE(OverlayLayer::currentLoading());
    EXPECT_EQ(OverlayLayer::currentLoading()->text(), QStringLiteral("登录中..."));
    ASSERT_TRUE(test::waitUntil([&] { return signedIn.count() == 1; }));
    // The overlay is already gone when signedIn is seen, so whoever reacts to the signal does not
    // have to close it.
    EXPECT_FALSE(OverlayLayer::currentLoading());
    ASSERT_TRUE(m_state->user());
    EXPECT_EQ(m_state->user()->phone, QStringLiteral("13900000040"));
    // A successful sign-in also stores its token in the settings, besides setting the user in the
    // state.
    const auto token = settings()->getText(QStringLiteral("user_token"));
    ASSERT_TRUE(token);
    test::recordSecret(*token);
}

TEST_F(SignInPageTest, FailedSignInDismissesTheOverlayAndStays) {
    createUser(QStringLiteral("13900000041"), QStringLiteral("secret-pw41"));
    test::recordSecret(QStringLiteral("wrong-pw-41"));
    makePage();
    QSignalSpy signedIn(m_page.data(), &SignInPage::signedIn);
    m_page->phoneField()->setText(QStringLiteral("13900000041"));
    m_page->passwordField()->setText(QStringLiteral("wrong-pw-41"));
    click(m_page->actionButton());
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == QStringLiteral("手机号或密码错误"); }));
    // Waited for separately, because the notice and the end of the overlay need not come in the
    // same step.
    EXPECT_TRUE(test::waitUntil([&] { return !OverlayLayer::currentLoading(); }));
    EXPECT_EQ(signedIn.count(), 0);
    EXPECT_EQ(m_page->mode(), Mode::SignIn);
    EXPECT_FALSE(m_state->user());
}

TEST_F(SignInPageTest, PageGoneDuringSignInOnlyDismissesTheOverlay) {
    createUser(QStringLiteral("13900000042"), QStringLiteral("secret-pw42"));
    makePage();
    m_server->injectFault("/base/loginPc", {.delayMs = 300});
    m_page->phoneField()->setText(QStringLiteral("13900000042"));
    m_page->passwordField()->setText(QStringLiteral("secret-pw42"));
    click(m_page->actionButton());
    ASSERT_TRUE(OverlayLayer::currentLoading());
    // Deleted directly while the answer is still on its way, so whatever handles the answer must
    // not touch the page any more.
    delete m_page.data();

    // The sign-in is finished by the shared state, not by the page: the user is set and the token
    // stored although the page is gone. The overlay must still be closed, or it would keep
    // covering the window.
    ASSERT_TRUE(test::waitUntil([&] { return m_state->user().has_value(); }));
    EXPECT_TRUE(test::waitUntil([&] { return !OverlayLayer::currentLoading(); }));
    const auto token = settings()->getText(QStringLiteral("user_token"));
    ASSERT_TRUE(token);
    test::recordSecret(*token);
}

// Visible widgets below root that do not fit inside their parent, or got less than their
// minimum size: what a person sees as cut off.
QStringList cutOffWidgets(QWidget* root) {
    QStringList cut;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Hidden widgets may hold an old geometry, and a window is not confined to its parent's
        // area.
        if (!w->isVisible() || w->isWindow())
            continue;
        // Never null here: every widget found lies below root, and windows have been skipped.
        QWidget* parent = w->parentWidget();
        // A scroll area's content may be taller than its viewport: that is what the scroll bar is for.
        if (qobject_cast<QScrollArea*>(parent ? parent->parentWidget() : nullptr) &&
            parent->objectName() == QLatin1String("qt_scrollarea_viewport"))
            continue;
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName();
        // The geometry and the parent's rect share the same origin. A widget at x 290 with width
        // 20 ends at 310 and so sticks out of a parent 300 wide.
        if (!parent->rect().contains(w->geometry()))
            cut << QStringLiteral("%1 at %2,%3 %4x%5 outside its parent %6x%7")
                       .arg(name)
                       .arg(w->x())
                       .arg(w->y())
                       .arg(w->width())
                       .arg(w->height())
                       .arg(parent->width())
                       .arg(parent->height());
        // As layouts read it: an explicit minimum wins over the hint, dimension by dimension.
        const QSize hint = w->minimumSizeHint();
        // With a minimum width of 80 and no minimum height, the width is held to 80 and the height
        // to the hint. A plain widget without a layout has a hint of -1, which no size falls
        // below.
        const QSize least(w->minimumWidth() > 0 ? w->minimumWidth() : hint.width(),
                          w->minimumHeight() > 0 ? w->minimumHeight() : hint.height());
        if (w->width() < least.width() || w->height() < least.height())
            cut << QStringLiteral("%1 %2x%3 below its minimum %4x%5")
                       .arg(name)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(least.width())
                       .arg(least.height());
    }
    return cut;
}

TEST_F(SignInPageTest, NothingIsCutOffAroundTheLayoutThreshold) {
    makePage();
    // Register mode shows the most: code row, agreement line with its box and links.
    for (const Mode mode : {Mode::SignIn, Mode::Register}) {
        m_page->switchMode(mode);
        // Width 600 is the last narrow one; from 601 on the wide layout has to fit at every pixel
        // while the QR code grows with the space.
        for (int width = 600; width <= 700; ++width) {
            m_window->resize(width, 700);
            ASSERT_TRUE(test::waitUntil([&] { return m_page->width() == width; }));
            // A new QR size asks the layouts above it again, one level per posted request.
            for (int level = 0; level < 6; ++level)
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QStringList cut = cutOffWidgets(m_page);
            EXPECT_TRUE(cut.isEmpty()) << "mode " << int(mode) << ", width " << width << " (wide view "
                                       << m_page->findChild<QWidget*>("wideView")->width() << "): "
                                       << cut.join(QStringLiteral("; ")).toStdString();
            // Stops at the first bad width, so one fault is not reported for every wider step. The
            // other mode is still tested.
            if (!cut.isEmpty())
                break;
        }
    }
}

} // namespace
} // namespace zelvo
