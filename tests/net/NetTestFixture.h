/*
 * Gives a test a newly started dev server, a settings file in a temporary folder and an ApiClient
 * pointed at that server. SetUp builds the client last, because its options read the server's
 * origin and the session store; TearDown drops the client before the server stops. signIn()
 * creates an account and logs in through the client, while requestsTo() and bearerOf() let a test
 * check what reached the server.
 */
#pragma once

#include "Crypto.h"
#include "DevServer.h"
#include "DevServerSetup.h"

#include "TestSupport.h"
#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "net/ApiClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zelvo::test {

// A running dev server, a private settings file and cookie folder, and a client of the server's
// API built like the application's own (service interceptors on) but with short time-outs.
class NetTestFixture : public ::testing::Test {
protected:
    static constexpr auto kShortTimeout = std::chrono::milliseconds(300);

    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        useSettingsFile(m_temp.filePath(QStringLiteral("settings.json")));
        m_server = startDevServer();
        m_session = std::make_shared<SessionStore>();
        m_client = makeClient();
    }

    void TearDown() override {
        m_client.reset();
        m_server->stop();
        SettingsStore::resetForTesting();
    }

    ApiClient::Options clientOptions() const {
        // Starting from the service defaults keeps the interceptors; the lines below replace the
        // address, the storage places and the receive time-out.
        ApiClient::Options options = ApiClient::Options::serviceDefaults();
        options.baseUrl = origin() + QStringLiteral("/api");
        options.cookieDirectory = m_temp.filePath(QStringLiteral("Documents/.cookies/"));
        options.tokenStore = m_session;
        options.receiveTimeout = std::chrono::milliseconds(5000);
        return options;
    }

    std::unique_ptr<ApiClient> makeClient() const { return std::make_unique<ApiClient>(clientOptions()); }

    QString origin() const { return QString::fromStdString(m_server->origin()); }

    // Compares the whole logged path, so "/base/loginPc" finds "/api/base/loginPc" and nothing
    // longer. The results are copies, in the order the server logged them.
    std::vector<dev::DevServer::LoggedRequest> requestsTo(const std::string& apiPath) const {
        std::vector<dev::DevServer::LoggedRequest> found;
        for (auto& request : m_server->requests())
            if (request.path == "/api" + apiPath)
                found.push_back(request);
        return found;
    }

    struct Tokens {
        QString access;
        QString refresh;
    };

    // Creates a user and signs in through the client (without the session store), the way the
    // sign-in page would; the tokens are recorded as secrets of this run.
    Tokens signIn(const std::string& phone = "13900000001", const std::string& password = "secret-pw1") {
        recordSecret(QString::fromStdString(password));
        m_server->createUser(phone, password);
        const std::string key = dev::crypto::randomBytes(16);
        // The server is given the plain password, the request body carries this sealed form.
        const std::string sealed = dev::crypto::encryptLoginPassword(password, key);
        recordSecret(QString::fromStdString(sealed));
        nlohmann::ordered_json body;
        body["phone"] = phone;
        body["password"] = sealed;
        body["captcha"] = "";
        const ApiResult result = await(m_client->call("/base/loginPc", body, FailureFamily::Account));
        EXPECT_EQ(result.code, 0) << result.message.toStdString();
        // A failed sign-in does not stop the test here, since a fatal assertion cannot be used in
        // a function that returns a value; the caller gets empty tokens.
        if (!result.data)
            return {};
        Tokens tokens{QString::fromStdString(result.data->value("token", "")),
                      QString::fromStdString(result.data->value("refresh_token", ""))};
        recordSecret(tokens.access);
        recordSecret(tokens.refresh);
        return tokens;
    }

    SettingsStore* settings() { return await(SettingsStore::open()); }

    // Declared first and so destroyed last, after the server and the clients that may use the
    // folder.
    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    std::shared_ptr<SessionStore> m_session;
    std::unique_ptr<ApiClient> m_client;
};

// Returns the header value whole, with its scheme word, or a null string when the request had no
// such header.
inline QString bearerOf(const dev::DevServer::LoggedRequest& request) {
    const auto header = request.header("Authorization");
    return header ? QString::fromStdString(*header) : QString();
}

} // namespace zelvo::test
