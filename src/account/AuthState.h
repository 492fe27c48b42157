#pragma once

#include "account/UserInfo.h"
#include "net/ApiResult.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

class AuthService;
class UserService;

// The observable session state the pages watch: whether the stored session is still being
// restored, and who is signed in. Every change point emits changed(). Creating an AuthState
// starts the restore of the stored session. UI thread only.
//
// The service answers it reports go out as noticeRequested(); whoever builds the state for the
// pages connects that to the short notice of the overlay layer (the registry's factory does).
class AuthState : public QObject {
    Q_OBJECT
public:
    AuthState(std::shared_ptr<AuthService> authService, std::shared_ptr<UserService> userService,
              QObject* parent = nullptr);
    ~AuthState() override;

    bool loading() const { return m_loading; }
    const std::optional<UserInfo>& user() const { return m_user; }
    AuthService& authService() const { return *m_authService; }
    UserService& userService() const { return *m_userService; }
    std::shared_ptr<AuthService> authServicePtr() const { return m_authService; }

    // Signs in and fetches the full profile; a failure's message is shown as a notice.
    QCoro::Task<bool> signIn(QString phone, QString password);
    // The service's message is shown as a notice whatever the outcome.
    QCoro::Task<bool> registerAccount(QString phone, QString code, QString password);
    QCoro::Task<bool> resetPassword(QString phone, QString code, QString password);

    // Checks the stored token and profile. Runs once, from the constructor; public so that a
    // caller can await a restore of its own. The stored session is cleared only when the
    // service refuses the credentials, never for a failure of the network.
    QCoro::Task<void> restore();

signals:
    void changed();
    // A text for the short notice: the service's answer to a sign-in, registration or reset.
    void noticeRequested(const QString& text);

private:
    void notify();
    // Registration and reset: runs the call between two notifications and shows its message.
    QCoro::Task<bool> announce(std::function<QCoro::Task<ApiResult>()> call);

    std::shared_ptr<AuthService> m_authService;
    std::shared_ptr<UserService> m_userService;
    bool m_loading = true;
    std::optional<UserInfo> m_user;
    // Cleared by the destructor, so that a call still waiting on the network does not touch a
    // state that is gone when it resumes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zelvo
