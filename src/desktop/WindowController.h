#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zelvo {

class AppWindow;
class TrayIcon;

// What the desktop does with the client's window: the tray icon and its menu, the question
// before the window closes, and saving the window's size after the user stops resizing it.
// Made by the root view once the window is shown; lives as long as the window.
class WindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int kSizeSaveDelayMs = 500;
    static constexpr const char* kQuitQuestion = "确定要退出应用吗？";

    struct Options {
        // Ends the application once the window has closed for good.
        std::function<void()> quit;
        // Whether the desktop has a notification area (TrayIcon::isAvailable unless set).
        std::function<bool()> trayAvailable;
        int sizeSaveDelayMs = kSizeSaveDelayMs;
    };

    WindowController(AppWindow* window, Options options, QObject* parent = nullptr);
    ~WindowController() override;

    TrayIcon* tray() const { return m_tray.get(); }

    // The tray's actions.
    void showWindow();
    void hideWindow();
    void quitFromTray();

    // A later launch of the client asked for the window.
    void bringForward();

    // Whether a size save is waiting for its delay.
    bool sizeSavePending() const { return m_sizeSave.isActive(); }

signals:
    // After each save of the window size (for tests and tools).
    void sizeSaved(QSize size);

private:
    void onCloseRequested();
    void closeAndQuit();
    QCoro::Task<void> saveSize();

    QPointer<AppWindow> m_window;
    Options m_options;
    std::unique_ptr<TrayIcon> m_tray;
    QTimer m_sizeSave;
};

} // namespace zelvo
