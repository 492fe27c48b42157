/*
 * Builds the root widget: it fetches the shared AuthState, connects transfer notifications to the
 * tray, fills its layout with the HomeGate and starts the update check. Later page changes are
 * passed straight to the HomeGate.
 */
#include "shell/RootShell.h"

#include "account/AuthState.h"
#include "base/ServiceRegistry.h"
#include "desktop/AppWindow.h"
#include "desktop/TrayIcon.h"
#include "desktop/WindowController.h"
#include "shell/HomeGate.h"
#include "shell/TransferNotifier.h"
#include "update/ui/UpdateChecker.h"

#include <QApplication>
#include <QVBoxLayout>

namespace zelvo {

RootShell::RootShell(AppWindow* window)
    : QWidget(window), m_window(window), m_authState(ServiceRegistry::instance().get<AuthState>()) {
    setObjectName(QStringLiteral("rootShell"));
    m_windowController = new WindowController(window, {}, this);
    // The callbacks hold QPointers, which turn null when their object is destroyed, so a late call
    // does nothing instead of using a dangling pointer.
    QPointer<WindowController> controller(m_windowController);
    QPointer<AppWindow> shown(window);
    m_transferNotifier = new TransferNotifier(
        {.setStatusLine =
             [controller](const QString& line) {
                 if (controller)
                     controller->tray()->setStatusLine(line);
             },
         .notify =
             [controller](const QString& title, const QString& message) {
                 if (controller)
                     controller->tray()->notify(title, message);
             },
         .windowHidden = [shown] { return !shown || shown->isHidden() || shown->isMinimized(); }},
        this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_homeGate = new HomeGate(m_authState, this);
    layout->addWidget(m_homeGate);

    // Once per start; silent unless a newer version is offered.
    QCoro::Task<> check = UpdateChecker::checkForUpdate(window);
    // Dropping the task when the constructor returns does not cancel the coroutine; QCoro lets it
    // run on.
    Q_UNUSED(check);
}

void RootShell::showMainFrame() {
    m_homeGate->showMainFrame();
}

void RootShell::showSignIn() {
    m_homeGate->showSignIn();
}

} // namespace zelvo

#include "moc_RootShell.cpp"
