/*
 * Builds the JSON bodies of the account requests and posts them through the shared client, handing
 * its ApiResult back to the caller. Sign-in does more: the cipher supplies the password field
 * before the post, and the tokens and user in the answer go to the session store before the result
 * is returned. The other three calls leave that store alone.
 */
#include "account/AuthService.h"

#include "account/PasswordCipher.h"
#include "account/SessionStore.h"
#include "net/ApiClient.h"

#include <optional>
#include <string>

namespace zelvo {

namespace {

// An absent key, a null and a number all yield none, so callers need no type checks. On JSON that
// is not an object, find() returns end(), which also ends as none.
std::optional<QString> stringField(const nlohmann::ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

AuthService::AuthService(std::shared_ptr<ApiClient> client, std::shared_ptr<PasswordCipher> cipher,
                         std::shared_ptr<SessionStore> session)
    : m_client(std::move(client)), m_cipher(std::move(cipher)), m_session(std::move(session)) {}

SessionStore& AuthService::sessionStore() const {
    return *m_session;
}

QCoro::Task<ApiResult> AuthService::login(QString phone, QString password) {
    // Encrypting inside the call makes a cipher failure the call's own failure result.
    auto cipher = m_cipher;
    // This coroutine reads its captures through the closure object, so the closure must outlive
    // the task it returns. The shared cipher pointer is captured instead of `this`.
    auto body = [cipher, phone, password]() -> QCoro::Task<nlohmann::ordered_json> {
        nlohmann::ordered_json json;
        json["phone"] = phone.toStdString();
        json["password"] = (co_await cipher->encrypt(password)).toStdString();
        json["captcha"] = "";
        co_return json;
    };
    ApiResult result =
        co_await m_client->callWith(QStringLiteral("/base/loginPc"), body, FailureFamily::Account);
    // A refused sign-in, or an answer without data, goes back unchanged and the stored session is
    // not touched.
    if (!result.ok() || !result.data)
        co_return result;

    std::exception_ptr error;
    try {
        const nlohmann::ordered_json& data = *result.data;
        // Without a token in the answer there is no new session to store; the caller keeps
        // using the stored one rather than overwriting it with nothing.
        if (const auto token = stringField(data, "token")) {
            std::optional<nlohmann::ordered_json> user;
            // A user value that is not an object is passed on as none, while the token is still
            // saved.
            if (const auto it = data.find("user"); it != data.end() && it->is_object())
                user = *it;
            co_await sessionStore().save(*token, stringField(data, "refresh_token"), user);
        }
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    // Reached when reading the answer or saving the session threw: the caller then gets a failure
    // although the service accepted the sign-in.
    co_return accountFailureResult(error);
}

QCoro::Task<ApiResult> AuthService::registerAccount(QString phone, QString code, QString password) {
    nlohmann::ordered_json body;
    body["phone"] = phone.toStdString();
    body["code"] = code.toStdString();
    body["password"] = password.toStdString();
    body["action"] = static_cast<int>(SmsAction::Register);
    co_return co_await m_client->call(QStringLiteral("/base/register"), std::move(body),
                                      FailureFamily::Account);
}

QCoro::Task<ApiResult> AuthService::resetPassword(QString phone, QString code, QString password) {
    nlohmann::ordered_json body;
    body["phone"] = phone.toStdString();
    body["code"] = code.toStdString();
    body["password"] = password.toStdString();
    body["action"] = static_cast<int>(SmsAction::ResetPassword);
    co_return co_await m_client->call(QStringLiteral("/base/resetPass"), std::move(body),
                                      FailureFamily::Account);
}

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// across the wait.
QCoro::Task<ApiResult> AuthService::sendSms(SmsAction action, QString phone) {
    nlohmann::ordered_json body;
    body["action"] = static_cast<int>(action);
    body["phone"] = phone.toStdString();
    co_return co_await m_client->call(QStringLiteral("/base/sendSms"), std::move(body),
                                      FailureFamily::Account);
}

} // namespace zelvo
