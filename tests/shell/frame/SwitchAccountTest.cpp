// "切换账号" from a main frame that a real sign-in put into the HomeGate: afterwards only the
// sign-in page is left, and the stored session is gone except for its sign token.
#include "../../account/auth/AuthFixture.h"

#include "shell/AccountMenu.h"
#include "widgets/ConfirmDialog.h"
#include "shell/HomeGate.h"
#include "shell/MainFrame.h"
#include "shell/RailAccountButton.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace zelvo {
namespace {

class SwitchAccountTest : public test::AuthFixture {};

TEST_F(SwitchAccountTest, NothingStaysBelowTheSignInPage) {
    createUser(QStringLiteral("13700000042"), QStringLiteral("switch-pass-1"));
    auto state = makeAuthState();
    ASSERT_TRUE(test::await(state->signIn(QStringLiteral("13700000042"), QStringLiteral("switch-pass-1"))));
    const std::optional<QString> signToken = test::await(session().getSignToken());
    ASSERT_TRUE(signToken.has_value());

    auto* gate = new HomeGate(state, m_window.get());
    m_windowLayout->addWidget(gate);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_EQ(gate->shown(), HomeGate::Shown::MainFrame);
    QPointer<MainFrame> frame = gate->findChild<MainFrame*>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->accountButton()->displayName(), state->user()->nickname);

    frame->openAccountMenu();
    QPushButton* item = frame->accountMenu()->item(AccountMenu::Item::SwitchAccount);
    QTest::mouseClick(item, Qt::LeftButton);
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();

    ASSERT_TRUE(test::waitUntil([&] { return gate->shown() == HomeGate::Shown::SignIn; }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gate->count(), 1);
    EXPECT_FALSE(gate->canGoBack()) << "Back has no main frame to return to";
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(test::await(session().hasToken()));
    EXPECT_FALSE(test::await(session().getRefreshToken()).has_value());
    EXPECT_FALSE(test::await(session().readUserInfo()).has_value());
    EXPECT_EQ(test::await(session().getSignToken()), signToken);
}

} // namespace
} // namespace zelvo
