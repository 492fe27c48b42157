/*
 * Tests form input rule by rule and returns the first failing rule's notice, so the order of the
 * tests decides what the user reads. SMS requests look at the phone alone; the other forms share
 * one path, with extra tests for registration.
 */
#include "account/AuthInputRules.h"

#include <QList>

namespace zelvo {

namespace {

constexpr qsizetype kPhoneLength = 11;
constexpr qsizetype kPasswordMin = 6;
constexpr qsizetype kPasswordMax = 15;
constexpr qsizetype kCodeLength = 6;

// A character outside the basic plane is one character to the user, not two UTF-16 units.
qsizetype characters(const QString& text) {
    // Five letters and one emoji count as 6 here, though QString::size() gives 7.
    return text.toUcs4().size();
}

} // namespace

std::optional<QString> checkAuthInput(AuthForm form, const AuthInput& input) {
    if (form == AuthForm::SendSms) {
        if (input.phone.isEmpty() || characters(input.phone) != kPhoneLength)
            return authtext::kBadPhone;
        return std::nullopt;
    }

    if (form == AuthForm::Register && !input.agreed)
        return authtext::kAgreementMissing;
    if (input.phone.isEmpty())
        return authtext::kBadCredentials;
    // An empty password gets the credentials notice, not the length notice.
    if (input.password.isEmpty() || characters(input.phone) != kPhoneLength)
        return authtext::kBadCredentials;
    const qsizetype passwordLength = characters(input.password);
    if (passwordLength < kPasswordMin || passwordLength > kPasswordMax)
        return authtext::kPasswordLength;
    if (form == AuthForm::Register && characters(input.code) != kCodeLength)
        return authtext::kCodeLength;
    return std::nullopt;
}

} // namespace zelvo
