// From a first start to a signed-in restart: register with an SMS code, sign in, start again
// with the stored session. Runs the client's own start-up against an in-process dev server.
#include "DevServer.h"

#include "TestSupport.h"
#include "account/AuthState.h"
#include "account/ui/SignInPage.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "shell/HomeGate.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "shell/RootShell.h"
#include "shell/Startup.h"
#include "desktop/AppWindow.h"
#include "net/ServiceConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zelvo {
namespace {

using Shown = HomeGate::Shown;

const QByteArray kLegacyJar = R"([{"name":"pref","value":"1","domain":"legacy.example","path":"/"}])";

class SignInFlowTest : public ::testing::Test {
protected:
    // One server and one home folder for the process: the client's HTTP client is built once
    // per process, as in the application, with the origin of that server.
    static void SetUpTestSuite() {
        s_home = new QTemporaryDir;
        ASSERT_TRUE(s_home->isValid());
        qputenv("HOME", s_home->path().toLocal8Bit());
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(variable);
        // A cookie jar where older clients kept it, for the first start to move.
        QDir().mkpath(s_home->filePath("Documents/.cookies"));
        QFile legacy(s_home->filePath("Documents/.cookies/legacy.example.json"));
        ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
        legacy.write(kLegacyJar);
        dev::DevServerOptions options;
        options.printSmsCodes = false;
        s_server = new dev::DevServer(options);
        s_server->start();
        qputenv(ServiceConfig::kServiceOriginVariable, QByteArray::fromStdString(s_server->origin()));
    }

    static void TearDownTestSuite() {
        s_server->stop();
        delete s_server;
        s_server = nullptr;
        delete s_home;
        s_home = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void TearDown() override {
        quit();
        s_server->clearFaults();
        SettingsStore::resetForTesting();
    }

    // A start of the client: the registry and the settings are built afresh, the settings file
    // is the one of the previous start.
    void launch() {
        ServiceRegistry::instance().reset();
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_dir.filePath(QStringLiteral("settings.json")));
        m_window = test::await(Startup::run({.loadPlugins = false}));
        ASSERT_TRUE(m_window);
        auto* shell = m_window->findChild<RootShell*>();
        ASSERT_TRUE(shell);
        m_gate = shell->homeGate();
    }

    void quit() {
        m_window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SignInPage* signInPage() const { return qobject_cast<SignInPage*>(m_gate->currentWidget()); }

    static void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    static QString noticeText() {
        Notice* notice = OverlayLayer::currentNotice();
        return notice ? notice->text() : QString();
    }

    std::optional<QString> stored(const char* key) {
        return test::await(SettingsStore::open())->getText(QString::fromLatin1(key));
    }

    void signInThroughThePage(const QString& phone, const QString& password) {
        ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::SignIn; }, 10000));
        SignInPage* page = signInPage();
        ASSERT_TRUE(page);
        ASSERT_EQ(page->mode(), SignInPage::Mode::SignIn);
        QTest::keyClicks(page->phoneField(), phone);
        QTest::keyClicks(page->passwordField(), password);
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::MainFrame; }, 10000));
        EXPECT_FALSE(m_gate->canGoBack()) << "nothing below the main frame";
        const auto token = stored("user_token");
        ASSERT_TRUE(token && !token->isEmpty());
        test::recordSecret(*token);
        if (const auto refresh = stored("refresh_token"))
            test::recordSecret(*refresh);
    }

    static inline QTemporaryDir* s_home = nullptr;
    static inline dev::DevServer* s_server = nullptr;

    QTemporaryDir m_dir;
    std::unique_ptr<AppWindow> m_window;
    QPointer<HomeGate> m_gate;
};

TEST_F(SignInFlowTest, RegisterSignInAndRestartIntoTheMainFrame) {
    const QString phone = QStringLiteral("13700000001");
    const QString password = QStringLiteral("e2e-secret-1");
    test::recordSecret(password);

    launch();
    ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::SignIn; }, 10000));
    QPointer<SignInPage> page = signInPage();
    ASSERT_TRUE(page);

    // Register with the code the server sent.
    click(page->findChild<QPushButton*>(QStringLiteral("registerLink")));
    QTest::keyClicks(page->phoneField(), phone);
    click(page->codeButton());
    ASSERT_TRUE(test::waitUntil([&] { return s_server->lastSmsCode(phone.toStdString()).has_value(); }));
    const QString code = QString::fromStdString(*s_server->lastSmsCode(phone.toStdString()));
    test::recordSecret(code);
    QTest::keyClicks(page->codeField(), code);
    QTest::keyClicks(page->passwordField(), password);
    click(page->agreementBox());
    click(page->actionButton());
    ASSERT_TRUE(test::waitUntil([&] { return page->mode() == SignInPage::Mode::SignIn; }, 10000));
    EXPECT_EQ(noticeText(), QStringLiteral("注册成功"));

    // Sign in: every page is replaced by the main frame.
    signInThroughThePage(phone, password);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "the sign-in page is gone";

    // Restart with the stored session: the main frame follows the spinner directly.
    quit();
    s_server->clearRequests();
    launch();
    EXPECT_NE(m_gate->shown(), Shown::SignIn);
    QSignalSpy shown(m_gate.data(), &HomeGate::shownChanged);
    ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::MainFrame; }, 10000));
    for (const auto& change : shown)
        EXPECT_NE(change.at(0).value<Shown>(), Shown::SignIn);
    EXPECT_FALSE(m_window->findChild<SignInPage*>());
    bool signedInAgain = false;
    bool fetchedProfile = false;
    for (const auto& request : s_server->requests()) {
        signedInAgain |= request.path == "/api/base/loginPc";
        fetchedProfile |= request.path == "/api/user/getUserInfo";
    }
    EXPECT_FALSE(signedInAgain);
    EXPECT_TRUE(fetchedProfile);
}

TEST_F(SignInFlowTest, AStartWithoutTheServiceKeepsTheSessionForTheNextStart) {
    const QString phone = QStringLiteral("13700000002");
    const QString password = QStringLiteral("e2e-secret-2");
    test::recordSecret(password);
    ASSERT_TRUE(s_server->createUser(phone.toStdString(), password.toStdString()));

    launch();
    signInThroughThePage(phone, password);
    const auto signToken = stored("sign_token");
    ASSERT_TRUE(signToken && !signToken->isEmpty());

    // The service fails: this start shows the sign-in page, and nobody is signed out.
    quit();
    s_server->injectFault("/user/getUserInfo", {.status = 500});
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::SignIn; }, 10000));
    EXPECT_TRUE(signInPage());
    EXPECT_TRUE(stored("user_token"));
    EXPECT_EQ(stored("sign_token"), signToken);

    // With the service back, the next start opens the main frame.
    quit();
    s_server->clearFaults();
    launch();
    EXPECT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::MainFrame; }, 10000));
}

TEST_F(SignInFlowTest, AStartTheServiceRefusesSignsOut) {
    const QString phone = QStringLiteral("13700000004");
    const QString password = QStringLiteral("e2e-secret-4");
    test::recordSecret(password);
    ASSERT_TRUE(s_server->createUser(phone.toStdString(), password.toStdString()));

    launch();
    signInThroughThePage(phone, password);
    const auto signToken = stored("sign_token");

    quit();
    s_server->injectFault("/user/getUserInfo",
                          {.body = std::string(R"({"code":401,"msg":"登录已过期，请重新登录"})")});
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::SignIn; }, 10000));
    EXPECT_FALSE(stored("user_token"));
    EXPECT_EQ(stored("sign_token"), signToken);
}

TEST_F(SignInFlowTest, CookiesLiveInTheDataFolderAndAnOldJarIsMovedThere) {
    // SetUpTestSuite left a jar where older clients kept it; the first start of the process moved it.
    launch();
    const QString jar = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/cookies/";
    QFile moved(jar + "legacy.example.json");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << jar.toStdString();
    EXPECT_EQ(moved.readAll(), kLegacyJar);
    EXPECT_FALSE(QFileInfo::exists(s_home->filePath("Documents/.cookies")));

    // The service's session cookie of a sign-in lands next to it, and nothing in Documents.
    ASSERT_TRUE(s_server->createUser("13700000005", "e2e-secret-5"));
    test::recordSecret(QStringLiteral("e2e-secret-5"));
    signInThroughThePage(QStringLiteral("13700000005"), QStringLiteral("e2e-secret-5"));
    EXPECT_TRUE(QFileInfo::exists(jar + "127.0.0.1.json"));
    EXPECT_FALSE(QFileInfo::exists(s_home->filePath("Documents/.cookies")));
}

TEST_F(SignInFlowTest, AfterSwitchingAccountOnlyTheSignInPageRemainsUntilTheNextSignIn) {
    const QString phone = QStringLiteral("13700000003");
    const QString password = QStringLiteral("e2e-secret-3");
    test::recordSecret(password);
    test::recordSecret(QStringLiteral("e2e-wrong-3"));
    ASSERT_TRUE(s_server->createUser(phone.toStdString(), password.toStdString()));
    launch();
    signInThroughThePage(phone, password);

    // What the account menu does once the session is cleared.
    auto* shell = m_window->findChild<RootShell*>();
    shell->showSignIn();
    EXPECT_EQ(m_gate->shown(), Shown::SignIn);
    EXPECT_FALSE(m_gate->canGoBack()) << "nothing to go back to";
    ASSERT_TRUE(shell->authState()->user()) << "the state keeps the old user until the next sign-in";

    // A failed sign-in notifies the state twice; the gate stays on the sign-in page although the
    // state still holds the previous user.
    SignInPage* page = signInPage();
    ASSERT_TRUE(page);
    page->phoneField()->setText(phone);
    page->passwordField()->setText(QStringLiteral("e2e-wrong-3"));
    click(page->actionButton());
    ASSERT_TRUE(test::waitUntil([&] { return noticeText() == QStringLiteral("手机号或密码错误"); }, 10000));
    EXPECT_EQ(m_gate->shown(), Shown::SignIn);
    EXPECT_EQ(signInPage(), page);

    page->passwordField()->setText(password);
    click(page->actionButton());
    ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == Shown::MainFrame; }, 10000));
    EXPECT_FALSE(m_gate->canGoBack());
    if (const auto token = stored("user_token"))
        test::recordSecret(*token);
    if (const auto refresh = stored("refresh_token"))
        test::recordSecret(*refresh);
}

} // namespace
} // namespace zelvo
