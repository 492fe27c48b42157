#pragma once

#include "Crypto.h"
#include "DevServer.h"
#include "DevServerSetup.h"
#include "FileStore.h"

#include "TestSupport.h"
#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "files/FileService.h"
#include "net/ApiClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zelvo::test {

// A running dev server with one signed-in user, and a FileService on a client built like the
// application's own (service interceptors on) but pointed at the server.
class FilesFixture : public ::testing::Test {
protected:
    static constexpr const char* kPhone = "13900000042";
    static constexpr const char* kPassword = "files-pw-42";

    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        useSettingsFile(m_temp.filePath(QStringLiteral("settings.json")));
        m_server = startDevServer(serverOptions());
        recordSecret(QString::fromUtf8(kPassword));
        ASSERT_TRUE(m_server->createUser(kPhone, kPassword));
        m_userId = *m_server->userId(kPhone);
        m_session = std::make_shared<SessionStore>();
        m_client = std::make_shared<ApiClient>(clientOptions(origin()));
        signIn();
        m_service = std::make_shared<FileService>(m_client);
    }

    // The dev server's options for this fixture's tests.
    virtual dev::DevServerOptions serverOptions() const { return {}; }

    void TearDown() override {
        m_service.reset();
        m_client.reset();
        m_server->stop();
        SettingsStore::resetForTesting();
    }

    ApiClient::Options clientOptions(const QString& serverOrigin) const {
        ApiClient::Options options = ApiClient::Options::serviceDefaults();
        options.baseUrl = serverOrigin + QStringLiteral("/api");
        options.cookieDirectory = m_temp.filePath(QStringLiteral("Documents/.cookies/"));
        options.tokenStore = m_session;
        options.connectTimeout = std::chrono::milliseconds(2000);
        options.receiveTimeout = std::chrono::milliseconds(5000);
        return options;
    }

    QString origin() const { return QString::fromStdString(m_server->origin()); }

    // Signs in through the client as the sign-in page would and keeps the tokens in the session.
    void signIn() {
        const std::string sealed = dev::crypto::encryptLoginPassword(kPassword, dev::crypto::randomBytes(16));
        recordSecret(QString::fromStdString(sealed));
        nlohmann::ordered_json body;
        body["phone"] = kPhone;
        body["password"] = sealed;
        body["captcha"] = "";
        const ApiResult result = await(m_client->call("/base/loginPc", body, FailureFamily::Account));
        ASSERT_EQ(result.code, 0) << result.message.toStdString();
        m_token = QString::fromStdString(result.data->value("token", ""));
        const QString refresh = QString::fromStdString(result.data->value("refresh_token", ""));
        recordSecret(m_token);
        recordSecret(refresh);
        await(m_session->save(m_token, refresh));
    }

    // The bodies the server received on an API path, in order.
    std::vector<std::string> bodiesTo(const std::string& apiPath) const {
        std::vector<std::string> bodies;
        for (const auto& request : m_server->requests())
            if (request.path == "/api" + apiPath)
                bodies.push_back(request.body);
        return bodies;
    }

    // The last body sent to the path, re-serialised with its key order kept.
    std::string lastBody(const std::string& apiPath) const {
        const auto bodies = bodiesTo(apiPath);
        if (bodies.empty())
            return "<none>";
        return nlohmann::ordered_json::parse(bodies.back()).dump();
    }

    dev::FileStore& store() { return m_server->files(); }

    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    std::int64_t m_userId = 0;
    std::shared_ptr<SessionStore> m_session;
    std::shared_ptr<ApiClient> m_client;
    std::shared_ptr<FileService> m_service;
    QString m_token;
};

} // namespace zelvo::test
