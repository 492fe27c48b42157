// Runs the real client executable against a dev server: the process must get through start-up
// to a shown window and keep running.
#include "DevServer.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(ClientProcessTest, StartsToAShownWindowAndKeepsRunning)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    dev::DevServerOptions options;
    options.demo = true;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZELVO_SERVICE_ORIGIN"), QString::fromStdString(server.origin()));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&client, &QProcess::readyRead, [&] { output += client.readAll(); });
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo"), {});
    ASSERT_TRUE(client.waitForStarted(10000));

    const bool shown = test::waitUntil(
        [&] {
            return (output.contains("主窗口已显示") && output.contains("已加载插件")) ||
                   client.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(output.contains("主窗口已显示")) << output.toStdString();
    EXPECT_TRUE(output.contains("已加载插件: aria2link, shellreveal")) << output.toStdString();
    // Some turns of the event loop after the window: the restore of the session runs then.
    test::spin(2000);
    EXPECT_EQ(client.state(), QProcess::Running) << "exit code " << client.exitCode() << "\n"
                                                 << output.toStdString();

    client.terminate();
    client.waitForFinished(10000);
    // The client's debug output goes into this test's log, so the secret scan reads it too.
    qDebug().noquote() << QString::fromUtf8(output);
}

} // namespace
} // namespace zelvo
