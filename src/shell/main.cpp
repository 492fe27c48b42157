#include "base/BuildConfig.h"
#include "shell/Shutdown.h"
#include "shell/Startup.h"
#include "desktop/AppWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QTimer>

#include <clocale>
#include <cstring>

namespace {

// A free function, not a capturing lambda: a coroutine's parameters live in its frame, while a
// lambda's captures die with the lambda object at the first suspension.
QCoro::Task<> start(std::unique_ptr<zelvo::AppWindow>* window)
{
    try {
        *window = co_await zelvo::Startup::run({});
    } catch (const std::exception& error) {
        qCritical().noquote() << "启动失败: " + QString::fromUtf8(error.what());
        QCoreApplication::exit(1);
    }
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvo"));
    QCoreApplication::setApplicationName(QStringLiteral("zelvo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(zelvo::build::kVersion));
}

bool asksForInformation(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--version", "-v", "--help", "-h", "--help-all"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// --version and --help are answered by a QCoreApplication, which needs no display: a package
// check or a user on a console gets the answer without a window system.
int answerInformation(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zelvo云盘 desktop client"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app); // prints the answer (or the unknown option) and ends the process
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (asksForInformation(argc, argv))
        return answerInformation(argc, argv);

    QApplication app(argc, argv);
    // libmpv refuses to start under any numeric locale but "C"; QApplication set the system one.
    std::setlocale(LC_NUMERIC, "C");
    nameApplication();
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo云盘"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(zelvo::build::kAppId));
    // The window may sit hidden behind the tray icon while a menu or dialog closes: the client
    // ends only by its own quit paths, never because no window is left visible.
    QApplication::setQuitOnLastWindowClosed(false);

    zelvo::Shutdown::quitOnTerminationSignals();

    std::unique_ptr<zelvo::AppWindow> window;
    // Started from inside the event loop, so that a failing step can end it with an exit code.
    QTimer::singleShot(0, [&window] { start(&window); });
    const int code = app.exec();
    zelvo::Shutdown::run(window);
    return code;
}
