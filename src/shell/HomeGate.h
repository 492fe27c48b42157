#pragma once

#include <QStackedWidget>

#include <memory>

namespace zelvo {

class AuthState;

// The root page stack. At start-up it follows AuthState: a spinner while the stored session is
// restored, then the sign-in page or the main frame, rebuilt whenever the state notifies. Once a
// page replaces the whole stack on purpose (the main frame after a sign-in, the sign-in page
// after switching account) the start-up decision is over and the gate shows what it was told.
class HomeGate : public QStackedWidget {
    Q_OBJECT
public:
    explicit HomeGate(std::shared_ptr<AuthState> auth, QWidget* parent = nullptr);

    // What the gate shows now.
    enum class Shown { Spinner, SignIn, MainFrame };
    Shown shown() const { return m_shown; }

    // The start-up decision: spinner while loading, the sign-in page without a user, otherwise
    // the main frame. Does nothing once a page replaced the stack, or when the decision did not
    // change (so a sign-in in progress keeps its page).
    void rebuild();

    // Replace every page by the main frame (after a sign-in). Does nothing when it is shown.
    void showMainFrame();
    // Replace every page by a fresh sign-in page (switching account); nothing stays below it.
    void showSignIn();

    // Pages below the current one that Back would return to.
    bool canGoBack() const { return count() > 1; }

    // The gate that holds `widget`, or null.
    static HomeGate* of(const QWidget* widget);

signals:
    void shownChanged(zelvo::HomeGate::Shown shown);

private:
    void show(Shown what, QWidget* page);
    QWidget* makeSignInPage();
    QWidget* makeMainFrame();

    std::shared_ptr<AuthState> m_auth;
    Shown m_shown = Shown::Spinner;
    bool m_followsAuth = true;
};

} // namespace zelvo
