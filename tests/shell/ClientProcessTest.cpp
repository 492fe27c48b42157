// Runs the real client executable against a dev server: the process must get through start-up
// to a shown window and keep running.
#include "DevServer.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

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

    // SIGTERM (a session logging out) ends it by the quit path: the engine and the services
    // stopped in order, and a normal exit, not death by the signal.
    client.terminate();
    EXPECT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("收到退出信号")) << output.toStdString();
    EXPECT_TRUE(output.contains("已退出")) << output.toStdString();
    // The client's debug output goes into this test's log, so the secret scan reads it too.
    qDebug().noquote() << QString::fromUtf8(output);
}

// One client per user: launched with the guard on (debug builds have it off unless asked), a
// second launch exits with 0 and brings the first forward; a first one killed with SIGKILL leaves
// nothing that blocks the next start.
class ClientInstances {
public:
    explicit ClientInstances(const std::string& origin)
    {
        runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELVO_SERVICE_ORIGIN"), QString::fromStdString(origin));
        env.insert(QStringLiteral("ZELVO_SINGLE_INSTANCE"), QStringLiteral("1"));
    }

    struct Client {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        std::shared_ptr<QByteArray> output = std::make_shared<QByteArray>();
    };

    Client launch()
    {
        Client client;
        client.process->setProcessEnvironment(env);
        client.process->setProcessChannelMode(QProcess::MergedChannels);
        auto output = client.output;
        QProcess* process = client.process.get();
        QObject::connect(process, &QProcess::readyRead, [output, process] { *output += process->readAll(); });
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo"), {});
        return client;
    }

    static bool waitShown(const Client& client)
    {
        return test::waitUntil(
                   [&] {
                       return client.output->contains("主窗口已显示") ||
                              client.process->state() == QProcess::NotRunning;
                   },
                   60000) &&
               client.output->contains("主窗口已显示");
    }

    QTemporaryDir home;
    QString runtime;
    QProcessEnvironment env;
};

TEST(ClientProcessTest, ASecondLaunchExitsWithZeroAndAKilledClientDoesNotBlockTheNext)
{
    dev::DevServerOptions options;
    options.demo = true;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();
    ClientInstances instances(server.origin());

    ClientInstances::Client first = instances.launch();
    ASSERT_TRUE(ClientInstances::waitShown(first)) << first.output->toStdString();

    ClientInstances::Client second = instances.launch();
    ASSERT_TRUE(test::waitUntil([&] { return second.process->state() == QProcess::NotRunning; }, 60000))
        << second.output->toStdString();
    EXPECT_EQ(second.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process->exitCode(), 0);
    EXPECT_FALSE(second.output->contains("主窗口已显示")) << second.output->toStdString();
    // The running one was asked for its window, and is still the one running.
    EXPECT_TRUE(test::waitUntil([&] { return first.output->contains("另一次启动请求显示窗口"); }, 10000))
        << first.output->toStdString();
    EXPECT_EQ(first.process->state(), QProcess::Running);

    ::kill(pid_t(first.process->processId()), SIGKILL);
    first.process->waitForFinished(10000);

    ClientInstances::Client third = instances.launch();
    EXPECT_TRUE(ClientInstances::waitShown(third)) << third.output->toStdString();
    test::spin(500);
    EXPECT_EQ(third.process->state(), QProcess::Running);
    third.process->terminate();
    third.process->waitForFinished(10000);
    qDebug().noquote() << QString::fromUtf8(*first.output + *second.output + *third.output);
}

} // namespace
} // namespace zelvo
