#include "shell/RootShell.h"

#include "account/AuthState.h"
#include "base/ServiceRegistry.h"
#include "shell/HomeGate.h"
#include "desktop/AppWindow.h"

#include <QApplication>
#include <QVBoxLayout>

namespace zelvo {

RootShell::RootShell(AppWindow* window)
    : QWidget(window), m_window(window), m_authState(ServiceRegistry::instance().get<AuthState>())
{
    setObjectName(QStringLiteral("rootShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_homeGate = new HomeGate(m_authState, this);
    layout->addWidget(m_homeGate);
    connect(window, &AppWindow::closeRequested, this, &RootShell::onCloseRequested);
}

void RootShell::showMainFrame()
{
    m_homeGate->showMainFrame();
}

void RootShell::showSignIn()
{
    m_homeGate->showSignIn();
}

void RootShell::onCloseRequested()
{
    // Until the tray and the close confirmation exist, the close button ends the client.
    m_window->closeForReal();
    QApplication::quit();
}

} // namespace zelvo
