#include "base/BuildConfig.h"
#include "shell/Startup.h"
#include "desktop/AppWindow.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>

#include <clocale>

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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // libmpv refuses to start under any numeric locale but "C"; QApplication set the system one.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("Zelvo"));
    QApplication::setApplicationName(QStringLiteral("zelvo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo云盘"));
    QApplication::setApplicationVersion(QString::fromLatin1(zelvo::build::kVersion));
    // The window may sit hidden behind the tray icon while a menu or dialog closes: the client
    // ends only by its own quit paths, never because no window is left visible.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<zelvo::AppWindow> window;
    // Started from inside the event loop, so that a failing step can end it with an exit code.
    QTimer::singleShot(0, [&window] { start(&window); });
    const int code = app.exec();
    window.reset();
    return code;
}
