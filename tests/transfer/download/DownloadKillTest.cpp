// The client killed in the middle of a large download: started again and signed in, it brings the
// task back and continues it by itself from the bytes on disk, finishing with the server's bytes.
#include "DownloadFixture.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace zelvo {
namespace {

using test::md5Of;
using test::md5OfFile;
using test::waitUntil;

class DownloadKillTest : public test::FilesFixture {
protected:
    // Starts one client run; its output lines go to m_lines.
    std::unique_ptr<QProcess> launch(const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVO_HELPER_API", origin() + "/api");
        env.insert("ZELVO_HELPER_TOKEN", m_token);
        env.insert("ZELVO_HELPER_UID", QString::number(m_userId));
        env.remove("ZELVO_TEST_LOG");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput, [this, p = process.get()] {
            while (p->canReadLine())
                m_lines.append(QString::fromUtf8(p->readLine()).trimmed());
        });
        process->start(QStringLiteral(ZELVO_DOWNLOAD_HELPER), args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    qint64 lastProgress() const {
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
            if (it->startsWith("progress "))
                return it->mid(9).toLongLong();
        return 0;
    }

    QStringList m_lines;
};

TEST_F(DownloadKillTest, AKilledClientContinuesTheDownloadWhereItStopped) {
    // Large enough that the second the engine may lose at the kill (it saves its control file every
    // second) and the bytes a server sends past a closed connection stay well below 30 %.
    const qint64 size = 96 * 1024 * 1024;
    const std::string content = test::patternContent(std::size_t(size), 21);
    const auto node = store().createFile(m_userId, std::nullopt, "large.iso", content);
    const QString settings = m_temp.filePath("client.sqlite");
    const QString dir = m_temp.filePath("downloads");

    auto first = launch({"add", settings, dir, QString::number(node.id), "large.iso", QString::number(size),
                         QString::number(6 * 1024 * 1024)});
    ASSERT_TRUE(waitUntil([&] { return lastProgress() > size * 85 / 100; }, 60000)) << m_lines.join('\n').toStdString();
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    const qint64 onDisk = QFileInfo(dir + "/large.iso").size();
    EXPECT_GT(onDisk, 0);
    EXPECT_TRUE(QFileInfo::exists(dir + "/large.iso.aria2")) << "the engine's control file survives the kill";

    m_lines.clear();
    const std::uint64_t servedBefore = store().servedBytes();
    const std::size_t requestsBefore = m_server->requests().size();
    auto second = launch({"resume", settings, dir});
    ASSERT_TRUE(waitUntil([&] { return m_lines.contains("done"); }, 120000)) << m_lines.join('\n').toStdString();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);

    const auto restored = m_lines.filter("restored ");
    ASSERT_EQ(restored.size(), 1);
    EXPECT_TRUE(restored.front().endsWith(" continuing")) << "no click needed";
    EXPECT_GT(restored.front().split(' ')[1].toLongLong(), size / 2) << "it came back with its progress";
    EXPECT_EQ(md5OfFile(dir + "/large.iso"), md5Of(QByteArray::fromStdString(content)));
    const std::uint64_t fetchedAfter = store().servedBytes() - servedBefore;
    EXPECT_LE(fetchedAfter, std::uint64_t(size * 3 / 10)) << "at least 70 % not fetched again: " << fetchedAfter;
    // The second run asked for parts of the file, not for all of it again.
    EXPECT_GE(test::rangesAskedSince(*m_server, requestsBefore).size(), 1);
    std::printf("size %lld, on disk at the kill %lld, fetched after the restart %llu\n", size, onDisk,
                (unsigned long long)fetchedAfter);
    EXPECT_FALSE(QFileInfo::exists(dir + "/large.iso.aria2"));
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

// Addresses that live 30 seconds: less than the margin the manager keeps, so that a paused task
// continued at any time leaves the engine and comes back with a fresh address.
class DownloadKillReaddTest : public DownloadKillTest {
protected:
    dev::DevServerOptions serverOptions() const override {
        dev::DevServerOptions options;
        options.downloadUrlLifetime = std::chrono::seconds(30);
        return options;
    }
};

// Killed after the engine let the paused task go and before it took it back: the next run lists the
// task, paused, with its bytes on disk, and continuing it ends with the server's bytes.
TEST_F(DownloadKillReaddTest, AKillBetweenRemovalAndReaddKeepsThePausedTaskAndItsBytes) {
    const qint64 size = 16 * 1024 * 1024;
    const std::string content = test::patternContent(std::size_t(size), 23);
    const auto node = store().createFile(m_userId, std::nullopt, "night.iso", content);
    const QString settings = m_temp.filePath("client.sqlite");
    const QString dir = m_temp.filePath("downloads");
    const QString path = dir + "/night.iso";
    // The first address request (the addition) and the second (the return to the engine after the
    // removal) are held a while; the kill lands while the second is held.
    const std::string addressPath = "/api/files/downFilePc";
    dev::DevServer::Fault held;
    held.delayMs = 3000;
    held.times = 2;
    m_server->injectFault(addressPath, held);

    auto first = launch({"expire", settings, dir, QString::number(node.id), "night.iso",
                         QString::number(size), QString::number(2 * 1024 * 1024)});
    ASSERT_TRUE(waitUntil([&] { return !m_lines.filter("resuming ").isEmpty(); }, 60000))
        << m_lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_server->faultPending(addressPath); }, 20000))
        << m_lines.join('\n').toStdString();
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    const qint64 pausedAt = m_lines.filter("resuming ").front().mid(9).toLongLong();
    const qint64 onDisk = QFileInfo(path).size();
    EXPECT_GE(pausedAt, size / 2);
    EXPECT_GT(onDisk, 0);
    EXPECT_TRUE(QFileInfo::exists(path + ".aria2")) << "the removal kept the engine's control file";

    m_lines.clear();
    const std::uint64_t servedBefore = store().servedBytes();
    const std::size_t requestsBefore = m_server->requests().size();
    auto second = launch({"continue", settings, dir});
    ASSERT_TRUE(waitUntil([&] { return m_lines.contains("done"); }, 120000))
        << m_lines.join('\n').toStdString();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);

    const auto restored = m_lines.filter("restored ");
    ASSERT_EQ(restored.size(), 1);
    EXPECT_TRUE(restored.front().endsWith(" paused")) << restored.front().toStdString();
    EXPECT_EQ(restored.front().split(' ')[1].toLongLong(), pausedAt) << "it came back with its progress";
    EXPECT_EQ(md5OfFile(path), md5Of(QByteArray::fromStdString(content)));
    EXPECT_FALSE(QFileInfo::exists(path + ".aria2"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/night (1).iso")) << "continued in its own file";
    // Continued from the bytes kept, not fetched again from the start. The server counts what it
    // sent, and the engine's first request (without a range, to learn the size) is sent more than
    // the engine reads before it closes it: an eighth is left for that.
    const std::uint64_t fetchedAfter = store().servedBytes() - servedBefore;
    EXPECT_LT(fetchedAfter, std::uint64_t(size * 7 / 8)) << fetchedAfter;
    std::printf("size %lld, paused at %lld, fetched after the restart %llu\n", size, pausedAt,
                (unsigned long long)fetchedAfter);
    const QStringList ranges = test::rangesAskedSince(*m_server, requestsBefore);
    EXPECT_FALSE(ranges.isEmpty());
    for (const QString& range : ranges)
        EXPECT_FALSE(range.startsWith("bytes=0-")) << ranges.join(", ").toStdString();
}

} // namespace
} // namespace zelvo
