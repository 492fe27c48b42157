// A client ended by the desktop (SIGTERM) in the middle of a transfer: it goes at once, even
// while a huge file is being hashed, and what it leaves is resumable, not failed.
#include "../transfer/upload/UploadFixture.h"

#include <QElapsedTimer>
#include <QProcess>

namespace zelvo::test {
namespace {

class QuitTest : public UploadFixture {
protected:
    void start(QProcess& client, const QString& mode, const QString& path) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELVO_UPLOAD_TOKEN"), m_token);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral(QUIT_CLIENT),
                     {mode, m_temp.filePath(QStringLiteral("client.sqlite3")),
                      QString::fromStdString(m_server->origin()) + QStringLiteral("/api"), m_uid, path});
        ASSERT_TRUE(client.waitForStarted());
    }

    // The records the client stored, as "record status S completed N error E" lines.
    QStringList storedRecords(const QString& path) {
        QProcess report;
        start(report, QStringLiteral("report"), path);
        EXPECT_TRUE(report.waitForFinished(60000));
        QStringList lines;
        for (const QString& line : QString::fromUtf8(report.readAll()).split(u'\n'))
            if (line.startsWith(QStringLiteral("record ")))
                lines << line;
        return lines;
    }

    // Sends SIGTERM and returns how long the process took to end; it must end normally (a
    // sanitizer's report ends it with another code).
    qint64 terminate(QProcess& client, QByteArray& output) {
        QElapsedTimer clock;
        clock.start();
        client.terminate();
        EXPECT_TRUE(client.waitForFinished(60000));
        const qint64 took = clock.elapsed();
        output += client.readAll();
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("已退出")) << output.toStdString();
        return took;
    }
};

TEST_F(QuitTest, QuittingWhileAHugeFileIsHashedEndsTheProcessWithinTwoSeconds) {
    const QString path = m_temp.filePath(QStringLiteral("huge.bin"));
    {
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(20LL * 1024 * 1024 * 1024)); // sparse: no disk used
    }
    QProcess client;
    start(client, QStringLiteral("upload"), path);
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += client.readAll();
        return output.contains("started") || client.state() == QProcess::NotRunning;
    }, 60000));
    spin(1000); // well into the hash, which takes far longer than this test
    ASSERT_EQ(client.state(), QProcess::Running) << output.toStdString();

    EXPECT_LT(terminate(client, output), 2000) << output.toStdString();
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 0);

    const QStringList records = storedRecords(path);
    ASSERT_EQ(records.size(), 1) << records.join(u'\n').toStdString();
    EXPECT_FALSE(records[0].startsWith(QStringLiteral("record status %1").arg(int(UploadStatus::Failed))))
        << records[0].toStdString();
}

TEST_F(QuitTest, QuittingMidUploadKeepsTheAcceptedChunksForTheNextStart) {
    const QString path = makeFile(QStringLiteral("mid.bin"), 5 * kChunk + 7, 'q');
    m_server->injectFault("/store/part/*", {.delayMs = 400});
    QProcess client;
    start(client, QStringLiteral("upload"), path);
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += client.readAll();
        return partsOnDisk().size() >= 2 || client.state() == QProcess::NotRunning;
    }, 120000)) << output.toStdString();
    // The chunks in flight land on the host together; its answers still have to reach the client
    // before they are evidence. The next chunks are held 400 ms by the fault, so none completes
    // meanwhile. (Quitting before any answer came rightly stores no chunk as done.)
    spin(300);
    ASSERT_EQ(client.state(), QProcess::Running) << output.toStdString();
    terminate(client, output);
    m_server->clearFaults();
    EXPECT_EQ(requestsTo("/store/commitMultiUploadFile"), 0);

    const QStringList records = storedRecords(path);
    ASSERT_EQ(records.size(), 1) << records.join(u'\n').toStdString();
    EXPECT_FALSE(records[0].startsWith(QStringLiteral("record status %1").arg(int(UploadStatus::Failed))))
        << records[0].toStdString();
    const int completed = records[0].section(u' ', 4, 4).toInt();
    EXPECT_GE(completed, 1) << "accepted chunks are stored as done: " << records[0].toStdString();
}

} // namespace
} // namespace zelvo::test
