/*
 * Runs the account services against a server inside the test process, so a test can look at the
 * requests that arrived as well as at the settings that were written. The client and AuthService
 * share one SessionStore, which means a token stored at sign-in is available to the client for its
 * next calls. AuthState is left out of SetUp() because it restores the session as soon as it is
 * built. A test therefore prepares users, faults and stored keys first and calls makeAuthState()
 * after that.
 */
#pragma once

#include "DevServer.h"
#include "DevServerSetup.h"

#include "TestSupport.h"
#include "account/AuthService.h"
#include "account/AuthState.h"
#include "account/PasswordCipher.h"
#include "account/SessionStore.h"
#include "account/UserService.h"
#include "base/SettingsStore.h"
#include "widgets/LoadingOverlay.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "net/ApiClient.h"

#include <QApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvo::test {

// A running dev server, a private settings file, key folder and cookie folder, the account
// services on a client of that server, and a window with the overlay layer for the pages.
class AuthFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        // Comes before the services, so that whatever they store goes to the private file.
        useSettingsFile(m_temp.filePath(QStringLiteral("settings.json")));
        m_server = startDevServer();

        ApiClient::Options clientOptions = ApiClient::Options::serviceDefaults();
        // Replaces the default address, so the calls go to the local server; its port is known
        // only once it has started.
        clientOptions.baseUrl = QString::fromStdString(m_server->origin()) + QStringLiteral("/api");
        clientOptions.cookieDirectory = m_temp.filePath(QStringLiteral("Documents/.cookies/"));
        m_session = std::make_shared<SessionStore>();
        clientOptions.tokenStore = m_session;
        clientOptions.receiveTimeout = std::chrono::milliseconds(5000);
        m_client = std::make_shared<ApiClient>(clientOptions);

        SecureStorageOptions storage;
        storage.fallbackFolder = m_temp.filePath(QStringLiteral("appdata"));
        m_authService = std::make_shared<AuthService>(m_client, std::make_shared<PasswordCipher>(storage), m_session);
        m_userService = std::make_shared<UserService>(m_client);

        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        m_windowLayout = new QVBoxLayout(m_window.get());
        m_windowLayout->setContentsMargins(0, 0, 0, 0);
        OverlayLayer::install(m_window.get());
    }

    void TearDown() override {
        // The window goes before the services, and the client before the server it talks to. An
        // AuthState held by a test body is already gone at this point.
        OverlayLayer::dismissLoading();
        m_window.reset();
        // Carries out pending deleteLater() calls now, while the services still exist, instead of
        // leaving them to a later test's event loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_authService.reset();
        m_userService.reset();
        m_client.reset();
        m_server->stop();
        SettingsStore::resetForTesting();
    }

    // An AuthState as the registry's factory builds it (notices to the overlay layer), after its
    // restore has finished.
    std::shared_ptr<AuthState> makeAuthState() {
        auto state = std::make_shared<AuthState>(m_authService, m_userService);
        // With the state as context object the connection ends together with it.
        QObject::connect(state.get(), &AuthState::noticeRequested, state.get(),
                         [](const QString& text) { OverlayLayer::showNotice(text); });
        // An ASSERT cannot be used in a function that returns a value, so a restore that takes
        // over 10 seconds is recorded as a failure and the state is returned anyway.
        EXPECT_TRUE(waitUntil([&] { return !state->loading(); }, 10000));
        return state;
    }

    // A user on the server; the password is recorded as a secret of the run.
    void createUser(const QString& phone, const QString& password) {
        recordSecret(password);
        ASSERT_TRUE(m_server->createUser(phone.toStdString(), password.toStdString()));
    }

    // Takes the path without the /api prefix, as injectFault() does: "/base/loginPc" finds
    // requests logged as "/api/base/loginPc". The match is exact and keeps the logged order.
    std::vector<dev::DevServer::LoggedRequest> requestsTo(const std::string& apiPath) const {
        std::vector<dev::DevServer::LoggedRequest> found;
        for (auto& request : m_server->requests())
            if (request.path == "/api" + apiPath)
                found.push_back(request);
        return found;
    }

    // Without a notice the text is empty, so a comparison fails plainly instead of using a null
    // pointer.
    static QString noticeText() {
        Notice* notice = OverlayLayer::currentNotice();
        return notice ? notice->text() : QString();
    }

    SettingsStore* settings() { return await(SettingsStore::open()); }
    SessionStore& session() { return *m_session; }

    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    std::shared_ptr<SessionStore> m_session;
    std::shared_ptr<ApiClient> m_client;
    std::shared_ptr<AuthService> m_authService;
    std::shared_ptr<UserService> m_userService;
    std::unique_ptr<QWidget> m_window;
    QVBoxLayout* m_windowLayout = nullptr;
};

} // namespace zelvo::test
