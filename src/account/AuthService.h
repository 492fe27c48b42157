#pragma once

#include "net/ApiResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class ApiClient;
class PasswordCipher;
class SessionStore;

// What an SMS code is for; sent as the integer `action`.
enum class SmsAction {
    Register = 2,
    ResetPassword = 3,
};

// The account endpoints of the service: sign-in, registration, SMS codes and password reset.
// Every method yields an ApiResult of the account failure family and never throws.
class AuthService {
public:
    // The session is the one whose tokens the client sends.
    AuthService(std::shared_ptr<ApiClient> client, std::shared_ptr<PasswordCipher> cipher,
                std::shared_ptr<SessionStore> session);

    // Encrypts the password and posts "/base/loginPc" (captcha always ""). On success the tokens
    // and the answer's user object, as it came, are saved in the session store.
    QCoro::Task<ApiResult> login(QString phone, QString password);
    // "/base/register" with the password as typed and action 2.
    QCoro::Task<ApiResult> registerAccount(QString phone, QString code, QString password);
    // "/base/resetPass" with the new password as typed and action 3.
    QCoro::Task<ApiResult> resetPassword(QString phone, QString code, QString password);
    // "/base/sendSms".
    QCoro::Task<ApiResult> sendSms(SmsAction action, QString phone);

    // The session store of the client: the one whose tokens the client sends.
    SessionStore& sessionStore() const;
    std::shared_ptr<ApiClient> client() const { return m_client; }

private:
    std::shared_ptr<ApiClient> m_client;
    std::shared_ptr<PasswordCipher> m_cipher;
    std::shared_ptr<SessionStore> m_session;
};

} // namespace zelvo
