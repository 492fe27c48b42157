#include "shell/Shutdown.h"

#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/upload/UploadManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo {

void Shutdown::run(std::unique_ptr<AppWindow>& window)
{
    auto& registry = ServiceRegistry::instance();
    // Only services that exist: starting the upload list now just to stop it would read the
    // whole stored list on the way out.
    if (auto uploads = registry.existing<UploadManager>())
        uploads->shutdown();
    if (auto downloads = registry.existing<DownloadManager>())
        downloads->shutdown();
    SettingsStore::flushPending();
    // The values are on disk now; a few turns of the loop let the code that waited for those
    // writes see them done, so that nothing is left suspended when the process ends.
    QDeadlineTimer settled(1000);
    while (!SettingsStore::isIdle() && !settled.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    window.reset();
    registry.reset();
    qDebug().noquote() << "已退出";
}

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void Shutdown::quitOnTerminationSignals()
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qWarning().noquote() << "无法接收退出信号，系统结束进程时将不保存进度";
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        qDebug().noquote() << "收到退出信号，正在保存进度并退出";
        // exit(), not quit(): quit() first asks every window to close, and the main window
        // refuses while its close button is intercepted.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace zelvo
