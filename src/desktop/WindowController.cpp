/*
 * Ties the window to the tray and the settings store. A close request leads to a question and,
 * once confirmed, to closeAndQuit(); the tray's quit joins the same path without asking. Resizes
 * restart one timer whose timeout starts saveSize(), a coroutine that can outlast both this object
 * and the window. For that reason the window is held through a QPointer, and code that runs later
 * checks a guard pointer before using the controller.
 */
#include "desktop/WindowController.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "desktop/TrayIcon.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/OverlayLayer.h"

#include <QCoreApplication>
#include <QDebug>

namespace zelvo {

WindowController::WindowController(AppWindow* window, Options options, QObject* parent)
    : QObject(parent), m_window(window), m_options(std::move(options)), m_tray(std::make_unique<TrayIcon>()) {
    // hideWindow() and closeAndQuit() call these functions without testing them, and an empty
    // std::function throws when called, so both get a default here.
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };
    if (!m_options.trayAvailable)
        m_options.trayAvailable = &TrayIcon::isAvailable;
    connect(m_tray.get(), &TrayIcon::showRequested, this, &WindowController::showWindow);
    connect(m_tray.get(), &TrayIcon::hideRequested, this, &WindowController::hideWindow);
    connect(m_tray.get(), &TrayIcon::quitRequested, this, &WindowController::quitFromTray);

    connect(window, &AppWindow::closeRequested, this, &WindowController::onCloseRequested);
    // One save after the user stops resizing: every resize restarts the delay.
    m_sizeSave.setSingleShot(true);
    m_sizeSave.setInterval(m_options.sizeSaveDelayMs);
    // With the default 500 ms, resizes at 0, 300 and 400 ms give one save at about 900 ms.
    connect(window, &AppWindow::resized, &m_sizeSave, qOverload<>(&QTimer::start));
    connect(&m_sizeSave, &QTimer::timeout, this, [this] { saveSize(); });
}

WindowController::~WindowController() = default;

void WindowController::showWindow() {
    if (!m_window)
        return;
    // Clearing just the minimised bit leaves the other state bits alone, so a maximised window
    // comes back maximised.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowController::hideWindow() {
    // Without a notification area nothing could bring a hidden window back.
    if (m_window && m_options.trayAvailable())
        m_window->hide();
}

void WindowController::bringForward() {
    qDebug().noquote() << "另一次启动请求显示窗口";
    showWindow();
}

void WindowController::quitFromTray() {
    m_tray->destroy();
    closeAndQuit();
}

void WindowController::onCloseRequested() {
    if (!m_window || !m_window->isPreventClose())
        return;
    if (!OverlayLayer::window())
        return; // nothing to ask on: the answer is no
    // Pressing the close button again while the question is open asks nothing new.
    if (ConfirmDialog* open = OverlayLayer::currentConfirm();
        open && open->message() == QString::fromUtf8(kQuitQuestion))
        return;
    if (m_window->isHidden() || m_window->isMinimized())
        showWindow();
    // The answer may come after this controller is deleted; the guard then turns it into a no-op.
    QPointer<WindowController> self(this);
    OverlayLayer::confirm(
        QString::fromUtf8(kQuitQuestion),
        [self] {
            if (self)
                self->closeAndQuit();
        },
        QStringLiteral("提示"), QStringLiteral("确定"));
}

void WindowController::closeAndQuit() {
    m_sizeSave.stop();
    if (m_window) {
        m_window->setPreventClose(false);
        m_window->closeForReal();
    }
    // What was set last (the window size, a transfer's progress) reaches the disk before the end.
    SettingsStore::flushPending();
    m_options.quit();
}

QCoro::Task<void> WindowController::saveSize() {
    QPointer<WindowController> self(this);
    if (!m_window)
        co_return;
    // Copied before the first co_await: the window may be resized or deleted while the store
    // loads, and m_window is not read again.
    const QSize size = m_window->size(); // logical pixels
    try {
        SettingsStore* store = co_await SettingsStore::open();
        // A failed write throws out of the co_await, so if the width fails, the height is not set
        // and sizeSaved() is not emitted.
        co_await store->set(settings::kWindowWidth, double(size.width()));
        co_await store->set(settings::kWindowHeight, double(size.height()));
        qDebug().noquote() << QStringLiteral("窗口大小已保存: %1 x %2").arg(size.width()).arg(size.height());
        if (self)
            emit self->sizeSaved(size);
    } catch (const std::exception& error) {
        qWarning().noquote() << "保存窗口大小失败: " + QString::fromUtf8(error.what());
    }
}

} // namespace zelvo

#include "moc_WindowController.cpp"
