// GoogleTest main for every test binary: a QApplication (offscreen unless the test says
// otherwise) and a message handler that copies all Qt debug output into the file named by
// ZELVO_TEST_LOG, which the secret scan reads at the end of the run.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QMutex>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <memory>

namespace {

QFile* g_log = nullptr;
QMutex g_logMutex;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray line = message.toUtf8() + '\n';
    QMutexLocker lock(&g_logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (g_log) {
        g_log->write(line);
        g_log->flush();
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QByteArray logPath = qgetenv("ZELVO_TEST_LOG");
    if (!logPath.isEmpty()) {
        g_log = new QFile(QString::fromLocal8Bit(logPath));
        if (!g_log->open(QIODevice::Append))
            std::fprintf(stderr, "cannot open test log %s\n", logPath.constData());
    }
    qInstallMessageHandler(captureMessage);
    // Every temporary folder of the run, including those of processes that never clean up (a death
    // test's child, a client killed on purpose), lives in one folder that the run removes at the
    // end. The processes it starts inherit it through TMPDIR and leave it to this one.
    std::unique_ptr<QTemporaryDir> runFolder;
    if (qEnvironmentVariableIsEmpty("ZELVO_TEST_RUN_FOLDER")) {
        runFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zelvo-test-run-XXXXXX"));
        if (runFolder->isValid()) {
            qputenv("ZELVO_TEST_RUN_FOLDER", QFile::encodeName(runFolder->path()));
            qputenv("TMPDIR", QFile::encodeName(runFolder->path()));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zelvo云盘-tests");
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    const int rc = RUN_ALL_TESTS();
    qInstallMessageHandler(nullptr);
    delete g_log;
    return rc;
}
