#pragma once

#include "Crypto.h"
#include "DevServer.h"
#include "DevServerSetup.h"
#include "FileStore.h"

#include "TestSupport.h"
#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "net/ApiClient.h"
#include "transfer/upload/UploadManager.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

namespace zelvo::test {

// A dev server with one signed-in user, a settings file of the test's own, and a service client
// like the application's pointed at the server; managers are made on demand.
class UploadFixture : public ::testing::Test {
protected:
    static constexpr const char* kPhone = "13900000077";
    static constexpr const char* kPassword = "upload-pw-77";
    static constexpr qint64 kChunk = 10LL * 1024 * 1024;

    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        useSettingsFile(m_temp.filePath(QStringLiteral("settings.sqlite3")));
        m_server = startDevServer(serverOptions());
        recordSecret(QString::fromUtf8(kPassword));
        ASSERT_TRUE(m_server->createUser(kPhone, kPassword));
        m_uid = QString::fromStdString(*m_server->clientUserId(kPhone));
        m_session = std::make_shared<SessionStore>();
        ApiClient::Options options = ApiClient::Options::serviceDefaults();
        options.baseUrl = QString::fromStdString(m_server->origin()) + QStringLiteral("/api");
        options.cookieDirectory = m_temp.filePath(QStringLiteral("Documents/.cookies/"));
        options.tokenStore = m_session;
        m_client = std::make_shared<ApiClient>(options);
        signIn();
    }

    // The dev server's options for this fixture's tests.
    virtual dev::DevServerOptions serverOptions() const { return {}; }

    void TearDown() override {
        m_managers.clear();
        m_client.reset();
        m_server->stop();
        SettingsStore::flushPending();
        SettingsStore::resetForTesting();
    }

    void signIn() {
        const std::string sealed = dev::crypto::encryptLoginPassword(kPassword, dev::crypto::randomBytes(16));
        recordSecret(QString::fromStdString(sealed));
        nlohmann::ordered_json body;
        body["phone"] = kPhone;
        body["password"] = sealed;
        body["captcha"] = "";
        const ApiResult result = await(m_client->call("/base/loginPc", body, FailureFamily::Account));
        ASSERT_EQ(result.code, 0) << result.message.toStdString();
        const QString token = QString::fromStdString(result.data->value("token", ""));
        const QString refresh = QString::fromStdString(result.data->value("refresh_token", ""));
        recordSecret(token);
        recordSecret(refresh);
        m_token = token;
        await(m_session->save(token, refresh));
    }

    // A started manager signed in as the test's user (unless `signedIn` is false), with short
    // retry waits; `adjust` changes its options.
    UploadManager& newManager(const std::function<void(UploadManager::Options&)>& adjust = {},
                              bool signedIn = true) {
        UploadManager::Options options;
        options.retryUnit = std::chrono::milliseconds(5);
        options.api = m_client;
        if (adjust)
            adjust(options);
        m_managers.push_back(std::make_unique<UploadManager>(options));
        UploadManager& manager = *m_managers.back();
        if (signedIn)
            manager.setAccount(m_uid);
        await(manager.start());
        return manager;
    }

    static QByteArray md5Of(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Md5);
        hash.addData(&file);
        return hash.result().toHex();
    }

    // The MD5 of every file in the user's root folder on the server.
    std::multiset<QByteArray> driveMd5s() const {
        std::multiset<QByteArray> sums;
        const auto user = *m_server->userId(kPhone);
        for (const auto& node : m_server->files().list(user, std::nullopt, 1, 1000).items) {
            const auto token = m_server->files().contentToken(user, node.id, false);
            const auto direct = m_server->files().resolveDirect(token);
            sums.insert(direct ? md5Of(QString::fromStdString(direct->path)) : QByteArray("missing"));
        }
        return sums;
    }

    // Whether the drive holds a file whose bytes are those of the local file.
    bool onDrive(const QString& path) const { return driveMd5s().count(md5Of(path)) > 0; }

    // A file of `size` bytes whose content depends on `seed`.
    QString makeFile(const QString& name, qint64 size, char seed = 'a') {
        const QString path = m_temp.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(seed + (i * 7 + i / 1000) % 200);
        qint64 left = size;
        while (left > 0) {
            const qint64 n = std::min<qint64>(left, block.size());
            file.write(block.constData(), n);
            block[0] = char(block[0] + 1); // each MiB differs from the others
            left -= n;
        }
        return path;
    }

    // Creates the record and runs its whole road (hashing, check, session, run) to the end.
    QString upload(UploadManager& manager, const QString& path, int timeoutMs = 60000) {
        const QString id = await(manager.createTask(path, QString(), -1));
        const QFileInfo info(path);
        await(manager.prepareAndUpload(path, id, info.fileName(), info.size(), m_uid, QStringLiteral("-1"),
                                       info.fileName(), nullptr, nullptr),
              timeoutMs);
        return id;
    }

    // The part numbers of the chunk PUTs the server received, in order.
    std::vector<int> partsPut() const {
        std::vector<int> parts;
        for (const auto& r : m_server->requests())
            if (r.method == "PUT" && r.path.rfind("/store/part/", 0) == 0)
                parts.push_back(std::stoi(r.path.substr(r.path.rfind('/') + 1)));
        return parts;
    }

    // The part numbers the storage host holds on disk for sessions still open.
    std::set<int> partsOnDisk() const {
        std::set<int> parts;
        std::error_code error;
        const auto root = std::filesystem::path(m_server->dataDir()) / "uploads";
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
                parts.insert(std::stoi(name));
        }
        return parts;
    }

    // partsOnDisk() once it has not changed for a second: parts whose bodies were still arriving
    // when their sender went are either taken whole or dropped by then.
    std::set<int> settledPartsOnDisk() {
        std::set<int> parts = partsOnDisk();
        for (int quiet = 0, i = 0; quiet < 5 && i < 50; ++i) {
            spin(200);
            const auto now = partsOnDisk();
            quiet = now == parts ? quiet + 1 : 0;
            parts = now;
        }
        return parts;
    }

    int requestsTo(const std::string& path) const {
        int n = 0;
        for (const auto& r : m_server->requests())
            n += r.path == path;
        return n;
    }

    // The files in the user's root folder on the server.
    std::vector<dev::FileNode> driveRoot() const {
        return m_server->files().list(*m_server->userId(kPhone), std::nullopt, 1, 100).items;
    }

    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    QString m_uid;
    QString m_token;
    std::shared_ptr<SessionStore> m_session;
    std::shared_ptr<ApiClient> m_client;
    std::vector<std::unique_ptr<UploadManager>> m_managers;
};

} // namespace zelvo::test
