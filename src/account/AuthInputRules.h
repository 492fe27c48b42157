#pragma once

#include <QString>

#include <optional>

namespace zelvo {

// The forms whose input is checked before anything is sent.
enum class AuthForm {
    SignIn,
    Register,
    ResetPassword,
    SendSms,
};

struct AuthInput {
    QString phone;
    QString password;
    QString code;
    bool agreed = false;
};

// The input rules of the account forms, checked in their fixed order. Yields the notice of the
// first rule that fails, or none when the input may be sent. Lengths count characters (code
// points); digits and formats are left to the service.
std::optional<QString> checkAuthInput(AuthForm form, const AuthInput& input);

namespace authtext {
inline const QString kBadCredentials = QStringLiteral("请输入正确的手机号和密码");
inline const QString kPasswordLength = QStringLiteral("密码长度在6~15位");
inline const QString kAgreementMissing = QStringLiteral("请阅读并同意服务协议和隐私政策");
inline const QString kCodeLength = QStringLiteral("请输入6位验证码");
inline const QString kBadPhone = QStringLiteral("请输入正确的手机号");
} // namespace authtext

} // namespace zelvo
