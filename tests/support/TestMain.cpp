// GoogleTest main for every test binary: a QApplication (offscreen unless the test says
// otherwise) and a message handler that copies all Qt debug output into the file named by
// ZELVO_TEST_LOG, which the secret scan reads at the end of the run.
#include <QApplication>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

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
