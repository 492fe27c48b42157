// "切换账号" from a main frame that a real sign-in put into the HomeGate: afterwards only the
// sign-in page is left, and the stored session is gone except for its sign token.
#include "../../account/auth/AuthFixture.h"

#include "base/ServiceRegistry.h"
#include "FileStore.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FilesPage.h"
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

// Adds nothing to the fixture but a suite name; the window, its layout, the client and the dev
// server used below are inherited members.
class SwitchAccountTest : public test::AuthFixture {};

TEST_F(SwitchAccountTest, NothingStaysBelowTheSignInPage) {
    createUser(QStringLiteral("13700000042"), QStringLiteral("switch-pass-1"));
    auto state = makeAuthState();
    ASSERT_TRUE(test::await(state->signIn(QStringLiteral("13700000042"), QStringLiteral("switch-pass-1"))));
    // Read before the switch so that the last check can compare values. It must be present here,
    // because two empty optionals would compare equal and prove nothing.
    const std::optional<QString> signToken = test::await(session().getSignToken());
    ASSERT_TRUE(signToken.has_value());

    // The window owns the gate. Sign-in has already finished, so the gate is expected to open on
    // the main frame without a showMainFrame() call.
    auto* gate = new HomeGate(state, m_window.get());
    m_windowLayout->addWidget(gate);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_EQ(gate->shown(), HomeGate::Shown::MainFrame);
    // A QPointer turns null when the frame is destroyed, which is how the test later sees that the
    // frame is really gone and not just hidden.
    QPointer<MainFrame> frame = gate->findChild<MainFrame*>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->accountButton()->displayName(), state->user()->nickname);

    frame->openAccountMenu();
    QPushButton* item = frame->accountMenu()->item(AccountMenu::Item::SwitchAccount);
    QTest::mouseClick(item, Qt::LeftButton);
    // Looked up right after the click with no wait, so the question has to open without blocking
    // the click handler.
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();

    ASSERT_TRUE(test::waitUntil([&] { return gate->shown() == HomeGate::Shown::SignIn; }));
    // Objects released with deleteLater() stay alive until their event is delivered. Delivering it
    // here makes the page count and the frame pointer below show the final state.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gate->count(), 1);
    EXPECT_FALSE(gate->canGoBack()) << "Back has no main frame to return to";
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(test::await(session().hasToken()));
    EXPECT_FALSE(test::await(session().getRefreshToken()).has_value());
    EXPECT_FALSE(test::await(session().readUserInfo()).has_value());
    EXPECT_EQ(test::await(session().getSignToken()), signToken);
}

// What one account fetched is never shown to the next: user A lists a private file, switches
// account, and user B's first listing is requested afresh with B's token and shows only B's rows.
TEST_F(SwitchAccountTest, TheNextAccountNeverSeesThePreviousAccountsListing) {
    // The registry is process-wide, so it is emptied before this test adds services built on its
    // own client.
    auto& registry = ServiceRegistry::instance();
    registry.reset();
    registry.registerEager<FileService>(std::make_shared<FileService>(m_client));
    registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(m_client));

    createUser(QStringLiteral("13700000051"), QStringLiteral("alice-pass-1"));
    createUser(QStringLiteral("13700000052"), QStringLiteral("bob-pass-1"));
    const auto alice = m_server->userId("13700000051");
    const auto bob = m_server->userId("13700000052");
    ASSERT_TRUE(alice && bob);
    m_server->files().createFile(*alice, std::nullopt, "alice-private.txt", "a");
    m_server->files().createFile(*bob, std::nullopt, "bob-notes.txt", "b");

    const auto shownNames = [](const FilesPage* page) {
        QStringList names;
        for (const FileEntry& entry : page->shownEntries())
            names << entry.name;
        return names;
    };
    // Each comparison adds 0 or 1. The sum covers the listings of both accounts, so only the
    // difference between two calls tells something.
    const auto listings = [this] {
        int count = 0;
        for (const auto& request : m_server->requests())
            count += request.path == "/api/files/getFilesList";
        return count;
    };

    auto state = makeAuthState();
    ASSERT_TRUE(test::await(state->signIn(QStringLiteral("13700000051"), QStringLiteral("alice-pass-1"))));
    auto* gate = new HomeGate(state, m_window.get());
    m_windowLayout->addWidget(gate);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_EQ(gate->shown(), HomeGate::Shown::MainFrame);
    QPointer<MainFrame> frame = gate->findChild<MainFrame*>();
    ASSERT_TRUE(frame);
    auto* alicePage = qobject_cast<FilesPage*>(frame->currentContent());
    ASSERT_TRUE(alicePage);
    // Alice's row has to be on screen first; otherwise nothing would have been fetched that could
    // show up for Bob.
    ASSERT_TRUE(test::waitUntil([&] { return shownNames(alicePage).contains("alice-private.txt"); }));

    frame->askSwitchAccount();
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    question->confirmButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return gate->shown() == HomeGate::Shown::SignIn; }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Also needed for the next lookup: with the old frame still a child of the gate, findChild()
    // could return it in place of Bob's.
    ASSERT_TRUE(frame.isNull());

    const int listingsBefore = listings();
    ASSERT_TRUE(test::await(state->signIn(QStringLiteral("13700000052"), QStringLiteral("bob-pass-1"))));
    // The gate already exists and is showing sign-in, so after signing in through the state the
    // test asks for the main frame itself.
    gate->showMainFrame();
    ASSERT_EQ(gate->shown(), HomeGate::Shown::MainFrame);
    frame = gate->findChild<MainFrame*>();
    ASSERT_TRUE(frame);
    auto* bobPage = qobject_cast<FilesPage*>(frame->currentContent());
    ASSERT_TRUE(bobPage);
    // A cached listing would be on screen at once, before any request.
    EXPECT_FALSE(shownNames(bobPage).contains("alice-private.txt"));
    ASSERT_TRUE(test::waitUntil([&] { return shownNames(bobPage).contains("bob-notes.txt"); }));
    // Checked again once Bob's rows have arrived, since the check above only covers the time
    // before the reply.
    EXPECT_FALSE(shownNames(bobPage).contains("alice-private.txt"));
    EXPECT_GT(listings(), listingsBefore) << "the first listing of the new account must be fetched";

    // Drops the registry's shares in the services, which were built on the fixture's client,
    // before the fixture is torn down.
    registry.reset();
}

} // namespace
} // namespace zelvo
