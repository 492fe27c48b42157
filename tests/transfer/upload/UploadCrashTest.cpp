// A client killed with SIGKILL in the middle of a large upload continues it after a restart: the
// chunks the storage host already holds are not sent again, and the file the server assembles is
// the local file (the server checks its MD5 at the commit, and the test compares the bytes).
#include "UploadFixture.h"

#include <QCryptographicHash>
#include <QProcess>

#include <filesystem>
#include <set>

namespace zelvo::test {
namespace {

class UploadCrashTest : public UploadFixture {
protected:
    void startClient(QProcess& client, const QString& mode, const QString& path) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELVO_UPLOAD_TOKEN"), m_token);
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral(UPLOAD_CRASH_CLIENT),
                     {mode, m_temp.filePath(QStringLiteral("client.sqlite3")),
                      QString::fromStdString(m_server->origin()) + QStringLiteral("/api"), m_uid, path});
        ASSERT_TRUE(client.waitForStarted());
    }
};

TEST_F(UploadCrashTest, KilledClientContinuesWithoutResendingAcceptedChunks) {
    const QString path = makeFile(QStringLiteral("large.bin"), 6 * kChunk + 5, 'L');
    // Slow chunk PUTs, so that the kill lands with some chunks accepted and others not.
    m_server->injectFault("/store/part/*", {.delayMs = 400});

    QProcess first;
    startClient(first, QStringLiteral("start"), path);
    ASSERT_TRUE(waitUntil([&] { return partsOnDisk().size() >= 2; }, 120000))
        << first.readAll().toStdString();
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    m_server->clearFaults();
    // Bodies the killed client had already handed to the kernel still reach the server, and their
    // parts count once their delayed answer is due: wait until the parts have not changed for
    // longer than that delay.
    const std::set<int> accepted = settledPartsOnDisk();
    ASSERT_LT(accepted.size(), 7u) << "killed before the end";

    m_server->clearRequests();
    QProcess second;
    startClient(second, QStringLiteral("continue"), path);
    ASSERT_TRUE(second.waitForFinished(120000)) << second.readAll().toStdString();
    const QString output = QString::fromUtf8(second.readAll());
    ASSERT_EQ(second.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();

    std::set<int> sent;
    for (int part : partsPut()) {
        EXPECT_FALSE(accepted.count(part)) << "part " << part << " was accepted before the kill";
        sent.insert(part);
    }
    std::set<int> all = accepted;
    all.insert(sent.begin(), sent.end());
    EXPECT_EQ(all, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 1);

    const auto files = driveRoot();
    ASSERT_EQ(files.size(), 1u);
    const auto token = m_server->files().contentToken(*m_server->userId(kPhone), files[0].id, false);
    QFile stored(QString::fromStdString(m_server->files().resolveDirect(token)->path));
    QFile local(path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    QCryptographicHash a(QCryptographicHash::Md5);
    QCryptographicHash b(QCryptographicHash::Md5);
    a.addData(&stored);
    b.addData(&local);
    EXPECT_EQ(stored.size(), local.size());
    EXPECT_EQ(a.result(), b.result()) << "the server's file is the local file";
}

} // namespace
} // namespace zelvo::test
