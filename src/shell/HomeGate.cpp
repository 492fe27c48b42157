/*
 * Keeps exactly one page in the stack and swaps it as the sign-in state changes. While
 * m_followsAuth holds, each change signal runs rebuild(), which derives the wanted page and
 * replaces the current one only if it differs. showMainFrame() and showSignIn() clear that flag
 * for good, and after them only such direct calls change the page. Every swap goes through show(),
 * which also announces it.
 */
#include "shell/HomeGate.h"

#include "account/AuthState.h"
#include "account/ui/SignInPage.h"
#include "widgets/CircularProgress.h"
#include "shell/MainFrame.h"

#include <QVBoxLayout>

namespace zelvo {

namespace {

QWidget* spinnerPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("spinnerPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new CircularProgress(page, 40), 0, Qt::AlignCenter);
    return page;
}

} // namespace

HomeGate::HomeGate(std::shared_ptr<AuthState> auth, QWidget* parent)
    : QStackedWidget(parent), m_auth(std::move(auth)) {
    setObjectName(QStringLiteral("homeGate"));
    // The spinner goes in first so that the stack is never empty; rebuild() replaces it at once if
    // the state has already been loaded.
    show(Shown::Spinner, spinnerPage());
    connect(m_auth.get(), &AuthState::changed, this, &HomeGate::rebuild);
    rebuild();
}

HomeGate* HomeGate::of(const QWidget* widget) {
    // The search begins at the parent, so a gate passed in itself is not returned as its own
    // holder.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* gate = qobject_cast<HomeGate*>(w))
            return gate;
    }
    return nullptr;
}

void HomeGate::rebuild() {
    if (!m_followsAuth)
        return;
    const Shown wanted =
        m_auth->loading() ? Shown::Spinner : (m_auth->user() ? Shown::MainFrame : Shown::SignIn);
    if (wanted == m_shown && count() > 0)
        return;
    switch (wanted) {
    case Shown::Spinner:
        show(Shown::Spinner, spinnerPage());
        break;
    case Shown::SignIn:
        show(Shown::SignIn, makeSignInPage());
        break;
    case Shown::MainFrame:
        show(Shown::MainFrame, makeMainFrame());
        break;
    }
}

void HomeGate::showMainFrame() {
    m_followsAuth = false;
    // Keeps a frame that is already there, with its pages and their state.
    if (m_shown == Shown::MainFrame && count() == 1)
        return;
    if (!m_auth->user()) {
        // The frame shows the signed-in user; without one the sign-in page is the only choice.
        show(Shown::SignIn, makeSignInPage());
        return;
    }
    show(Shown::MainFrame, makeMainFrame());
}

void HomeGate::showSignIn() {
    m_followsAuth = false;
    // Unlike showMainFrame(), this makes a new page even if a sign-in page is shown, so no earlier
    // input remains.
    show(Shown::SignIn, makeSignInPage());
}

QWidget* HomeGate::makeSignInPage() {
    auto* page = new SignInPage(m_auth);
    connect(page, &SignInPage::signedIn, this, &HomeGate::showMainFrame);
    return page;
}

QWidget* HomeGate::makeMainFrame() {
    // The frame calls showSignIn() itself after "切换账号".
    return new MainFrame(m_auth);
}

void HomeGate::show(Shown what, QWidget* page) {
    while (count() > 0) {
        QWidget* old = widget(0);
        removeWidget(old);
        old->hide();
        // The old page may be the sender of the signal that led here, as with signedIn, so it must
        // outlive this call.
        old->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
    m_shown = what;
    emit shownChanged(what);
}

} // namespace zelvo

#include "moc_HomeGate.cpp"
