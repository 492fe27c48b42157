#pragma once

#include <QWidget>

#include <memory>

namespace zelvo {

class AppWindow;
class AuthState;
class HomeGate;

// The root view: owns the window's content for the life of the window. It listens to the
// window's events, applies the theme and shows the HomeGate. It creates the one AuthState the
// pages share, from the registry's factory, when it is built.
class RootShell : public QWidget {
    Q_OBJECT
public:
    explicit RootShell(AppWindow* window);

    HomeGate* homeGate() const { return m_homeGate; }
    std::shared_ptr<AuthState> authState() const { return m_authState; }

    // Replace every page by the main frame (after a sign-in).
    void showMainFrame();
    // Replace every page by the sign-in page, leaving nothing to go back to (switching account).
    void showSignIn();

private:
    void onCloseRequested();

    AppWindow* m_window;
    std::shared_ptr<AuthState> m_authState;
    HomeGate* m_homeGate;
};

} // namespace zelvo
