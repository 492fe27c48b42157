#pragma once

#include <QWidget>

#include <memory>

namespace zelvo {

class AppWindow;
class AuthState;
class HomeGate;
class TransferNotifier;
class WindowController;

// The root view: owns the window's content for the life of the window. It sets up the tray and
// the window's close and resize behaviour, runs the update check once, and shows the HomeGate. It creates the one AuthState
// the pages share, from the registry's factory, when it is built.
class RootShell : public QWidget {
    Q_OBJECT
public:
    explicit RootShell(AppWindow* window);

    HomeGate* homeGate() const { return m_homeGate; }
    std::shared_ptr<AuthState> authState() const { return m_authState; }
    WindowController* windowController() const { return m_windowController; }
    TransferNotifier* transferNotifier() const { return m_transferNotifier; }

    // Replace every page by the main frame (after a sign-in).
    void showMainFrame();
    // Replace every page by the sign-in page, leaving nothing to go back to (switching account).
    void showSignIn();

private:
    AppWindow* m_window;
    WindowController* m_windowController;
    TransferNotifier* m_transferNotifier;
    std::shared_ptr<AuthState> m_authState;
    HomeGate* m_homeGate;
};

} // namespace zelvo
