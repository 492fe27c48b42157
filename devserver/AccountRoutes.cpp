/*
 * Parses JSON requests for SMS codes, registration, password reset, sign-in and token renewal, and
 * maps the outcomes of Accounts and Tokens to answers. A handler checks the body first and touches
 * the account store only once the fields pass. Registration and reset both need a code issued
 * earlier through sendSms for the same phone and action. Business failures go out through
 * http::fail with a code from ErrorCode, while an unreadable body or a missing session goes out
 * through http::httpError. Passwords are handed to ctx.secrets as soon as they are read.
 */
#include "AccountRoutes.h"

#include "ServiceTexts.h"

#include "Accounts.h"
#include "Crypto.h"
#include "Http.h"
#include "Router.h"
#include "SecretLog.h"
#include "ServerContext.h"
#include "Tokens.h"

#include <algorithm>

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Failure codes of the account endpoints (answered with HTTP 200, shown by the client as notices).
enum ErrorCode {
    kBadRequest = 400,
    kUnauthorized = 401,
    kInvalidInput = 10001,
    kPhoneTaken = 10002,
    kPhoneUnknown = 10003,
    kCodeWrong = 10004,
    kCodeMissing = 10005,
    kLoginFailed = 10006,
};

const std::string kMsgBadPhone = "请输入正确的手机号";
const std::string kMsgBadCredentials = "请输入正确的手机号和密码";
const std::string kMsgPasswordLength = "密码长度在6~15位";
const std::string kMsgCodeLength = "请输入6位验证码";
const std::string kMsgBadAction = "无效的验证码类型";
const std::string kMsgPhoneTaken = "该手机号已注册";
const std::string kMsgPhoneUnknown = "该手机号未注册";
const std::string kMsgCodeWrong = "验证码错误";
const std::string kMsgCodeMissing = "验证码已失效，请重新获取";
const std::string kMsgLoginFailed = "手机号或密码错误";
const std::string kMsgNotSignedIn = "登录已过期，请重新登录";

std::string api(const char* path) {
    return std::string(kApiPrefix) + path;
}

// The length test carries weight of its own: all_of is true for an empty string, so without it a
// blank phone would pass.
bool validPhone(const std::string& phone) {
    return phone.size() == 11 &&
           std::all_of(phone.begin(), phone.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Counts code points, not bytes: six Chinese characters take 18 bytes in UTF-8 but count as 6 and
// are accepted.
bool validPasswordLength(const std::string& password) {
    const std::size_t n = crypto::utf8Length(password);
    return n >= 6 && n <= 15;
}

// Fields of a register or reset body, checked in the order the sign-in pages check them.
struct CodeForm {
    std::string phone;
    std::string code;
    std::string password;
};

// On nullopt the failure has already been written to res, so the caller must return without
// answering again. The order of the checks decides which message is shown when several fields are
// wrong.
std::optional<CodeForm> readCodeForm(const json& body, SmsAction expected, const SecretLog& secrets,
                                     httplib::Response& res) {
    // Recorded before the first check can return, so a password that is then refused is recorded
    // too.
    const auto password = http::stringField(body, "password");
    if (password)
        secrets.record(*password);
    const auto phone = http::stringField(body, "phone");
    const auto code = http::stringField(body, "code");
    if (!phone || !password || password->empty() || !validPhone(*phone)) {
        http::fail(res, kInvalidInput, kMsgBadCredentials);
        return std::nullopt;
    }
    if (!validPasswordLength(*password)) {
        http::fail(res, kInvalidInput, kMsgPasswordLength);
        return std::nullopt;
    }
    // Only the length is checked here. Six letters get through and are turned down later, when
    // consumeSmsCode compares them with the stored code.
    if (!code || crypto::utf8Length(*code) != 6) {
        http::fail(res, kInvalidInput, kMsgCodeLength);
        return std::nullopt;
    }
    // A missing action compares unequal to any number, so it is refused like a wrong one. A reset
    // body that carries 2 (Register) fails because 3 is expected.
    if (http::intField(body, "action") != static_cast<long long>(expected)) {
        http::fail(res, kInvalidInput, kMsgBadAction);
        return std::nullopt;
    }
    return CodeForm{*phone, *code, *password};
}

// Answers a code check that failed; true when the code was right.
bool codeAccepted(Accounts::CodeCheck check, httplib::Response& res) {
    // There is no default case; a value outside the enum falls through to the final return and
    // counts as not accepted, with nothing written to res.
    switch (check) {
    case Accounts::CodeCheck::Ok:
        return true;
    case Accounts::CodeCheck::Wrong:
        http::fail(res, kCodeWrong, kMsgCodeWrong);
        return false;
    case Accounts::CodeCheck::Missing:
        http::fail(res, kCodeMissing, kMsgCodeMissing);
        return false;
    }
    return false;
}

// Unlike the failures sent through http::fail, this one uses the HTTP status itself, 401.
void unauthorized(httplib::Response& res) {
    http::httpError(res, 401, kMsgNotSignedIn, "unauthorized");
}

} // namespace

// The handlers keep ctx by reference, so it must outlive the router and whatever requests it still
// serves.
void installAccountRoutes(Router& router, ServerContext& ctx) {
    router.add("POST", api("/base/sendSms"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        const auto phone = http::stringField(*body, "phone");
        if (!phone || !validPhone(*phone))
            return http::fail(res, kInvalidInput, kMsgBadPhone);
        const auto action = http::intField(*body, "action");
        // An absent action differs from both values and is refused here, which is what makes the
        // dereferences of action below valid.
        if (action != int(SmsAction::Register) && action != int(SmsAction::ResetPassword))
            return http::fail(res, kInvalidInput, kMsgBadAction);
        // The two actions need opposite states: registering needs a phone without an account,
        // resetting needs one that has it. Checking now avoids issuing a code that could not be
        // used.
        const bool known = ctx.accounts.findByPhone(*phone).has_value();
        if (*action == int(SmsAction::Register) && known)
            return http::fail(res, kPhoneTaken, kMsgPhoneTaken);
        if (*action == int(SmsAction::ResetPassword) && !known)
            return http::fail(res, kPhoneUnknown, kMsgPhoneUnknown);
        // The returned code is dropped on purpose: it reaches the user through the console line
        // that issueSmsCode prints, not through this answer.
        ctx.accounts.issueSmsCode(*phone, static_cast<SmsAction>(*action));
        http::ok(res, "验证码已发送");
    });

    router.add("POST", api("/base/register"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        const auto form = readCodeForm(*body, SmsAction::Register, ctx.secrets, res);
        if (!form)
            return;
        // Looked up before the code is consumed, so a taken phone does not use up a right code or
        // count an attempt against a wrong one.
        if (ctx.accounts.findByPhone(form->phone))
            return http::fail(res, kPhoneTaken, kMsgPhoneTaken);
        if (!codeAccepted(ctx.accounts.consumeSmsCode(form->phone, SmsAction::Register, form->code), res))
            return;
        // createUser repeats the look-up under the database lock. Of two registrations that both
        // passed the check above, the later one ends here, and its code is already spent.
        if (!ctx.accounts.createUser(form->phone, form->password, Accounts::newUserProfile(form->phone)))
            return http::fail(res, kPhoneTaken, kMsgPhoneTaken);
        http::ok(res, "注册成功");
    });

    router.add("POST", api("/base/resetPass"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        const auto form = readCodeForm(*body, SmsAction::ResetPassword, ctx.secrets, res);
        if (!form)
            return;
        // Also supplies the id needed below. As in registration, it runs before the code is
        // consumed.
        const auto user = ctx.accounts.findByPhone(form->phone);
        if (!user)
            return http::fail(res, kPhoneUnknown, kMsgPhoneUnknown);
        if (!codeAccepted(ctx.accounts.consumeSmsCode(form->phone, SmsAction::ResetPassword, form->code),
                          res))
            return;
        // The new hash is stored before the tokens are revoked. In the other order, a sign-in with
        // the old password could slip in between and obtain tokens that outlast the reset.
        ctx.accounts.setPassword(user->id, form->password);
        ctx.tokens.revokeAll(user->id);
        http::ok(res, "密码重置成功");
    });

    router.add("POST", api("/base/loginPc"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        const auto phone = http::stringField(*body, "phone");
        const auto sealed = http::stringField(*body, "password");
        // The sealed form carries its own key, so it is as secret as the password itself.
        if (sealed)
            ctx.secrets.record(*sealed);
        // The phone only has to be non-empty here. A malformed one simply matches no account and
        // gets the same answer as a wrong password.
        if (!phone || !sealed || phone->empty() || sealed->empty())
            return http::fail(res, kInvalidInput, kMsgBadCredentials);
        // Text that cannot be decrypted is answered like a wrong password, so the client sees one
        // failure for both.
        const auto password = crypto::decryptLoginPassword(*sealed);
        if (!password)
            return http::fail(res, kLoginFailed, kMsgLoginFailed);
        // The plain password is a different string from the sealed one recorded above, so it needs
        // an entry of its own.
        ctx.secrets.record(*password);
        const auto user = ctx.accounts.verifyPassword(*phone, *password);
        if (!user)
            return http::fail(res, kLoginFailed, kMsgLoginFailed);
        const auto tokens = ctx.tokens.issue(user->id);
        ordered_json data;
        data["token"] = tokens.access;
        data["refresh_token"] = tokens.refresh;
        data["user"] = user->toUserInfo();
        http::ok(res, "登录成功", std::move(data));
    });

    router.add("POST", api("/user/getUserInfo"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        // The body is not read; the user comes from the request's token alone. A token whose user
        // can no longer be found is answered with 401 as well.
        const auto userId = ctx.tokens.userForRequest(req);
        const auto user = userId ? ctx.accounts.findById(*userId) : std::nullopt;
        if (!user)
            return unauthorized(res);
        ordered_json data;
        data["userInfo"] = user->toUserInfo();
        http::ok(res, "获取成功", std::move(data));
    });

    router.add("POST", api("/auth/refresh"), [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto body = http::jsonObject(req);
        if (!body)
            return http::httpError(res, 400, kMsgBadBody, "body is not a JSON object");
        const auto refresh = http::stringField(*body, "refresh_token");
        // A body without refresh_token and a token that rotate turns down both leave this empty
        // and end in the same 401.
        const auto tokens = refresh ? ctx.tokens.rotate(*refresh) : std::nullopt;
        if (!tokens)
            return unauthorized(res);
        // The new pair sits at the top level of the answer, next to the envelope's fields.
        ordered_json answer = http::envelope(0, "刷新成功");
        answer["token"] = tokens->access;
        answer["refresh_token"] = tokens->refresh;
        http::sendJson(res, 200, answer);
    });
}

} // namespace zelvo::dev
