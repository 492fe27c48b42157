/*
 * Drives the session state through coroutines that wait on the account and user services and then
 * publish the outcome with changed(). Each one copies the alive flag and the services it needs
 * before its first wait, because the object may be destroyed meanwhile; members are touched again
 * only after the flag has been tested. Sign-in and restore both end by saving the fetched profile
 * and setting the user, while registration and reset share one path that leaves the user as it
 * was.
 */
#include "account/AuthState.h"

#include "account/AuthService.h"
#include "account/SessionStore.h"
#include "account/UserService.h"

#include <QDebug>

#include <exception>

namespace zelvo {

namespace {

// The pointer must not be null, since rethrowing a null exception_ptr is undefined.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The `userInfo` object of a profile answer.
UserInfo profileOf(const ApiResult& result) {
    if (!result.data)
        throw UserInfoFormatError("profile answer without data");
    const auto it = result.data->find("userInfo");
    if (it == result.data->end())
        throw UserInfoFormatError("profile answer without userInfo");
    return UserInfo::fromJson(*it);
}

} // namespace

// The part of restore() before its first wait runs inside this constructor, so a changed() emitted
// there comes before callers can connect. They should read loading() and user() once after
// connecting.
AuthState::AuthState(std::shared_ptr<AuthService> authService, std::shared_ptr<UserService> userService,
                     QObject* parent)
    : QObject(parent), m_authService(std::move(authService)), m_userService(std::move(userService)) {
    // Runs on its own until its first wait; the task finishes (and frees itself) later.
    restore();
}

// Waiting coroutines share ownership of the flag, so they can still read it after this object is
// gone.
AuthState::~AuthState() {
    *m_alive = false;
}

// The signal carries no data: listeners read loading() and user() again, and may find nothing new.
void AuthState::notify() {
    emit changed();
}

QCoro::Task<bool> AuthState::signIn(QString phone, QString password) {
    const auto alive = m_alive;
    const auto authService = m_authService;
    const auto userService = m_userService;
    notify();
    try {
        const ApiResult result = co_await authService->login(phone, password);
        if (!*alive)
            co_return false;
        if (!result.ok()) {
            emit noticeRequested(result.message);
            notify();
            co_return false;
        }
        // An answer without data becomes an empty object, so the lookups of user and token below
        // simply find nothing.
        const nlohmann::ordered_json data = result.data.value_or(nlohmann::ordered_json::object());
        UserInfo user = UserInfo::fromJson(data.value("user", nlohmann::ordered_json::object()));

        // The sign-in answer carries a short profile; the full one is fetched when possible.
        std::exception_ptr profileError;
        // The inner try keeps the sign-in going when the profile request throws or its answer is
        // malformed. In both cases, and when the service refuses the request, `user` keeps the
        // short profile.
        try {
            const ApiResult profile = co_await userService->getUserInfo();
            if (profile.ok())
                user = profileOf(profile);
        } catch (...) {
            profileError = std::current_exception();
        }
        if (profileError)
            qDebug().noquote() << "获取完整用户信息失败: " + describe(profileError);

        // The flag has not been tested since the profile request, so this uses the local service
        // copy, which also keeps the session store reference valid.
        SessionStore& session = authService->sessionStore();
        QString token;
        if (const auto it = data.find("token"); it != data.end() && it->is_string())
            token = QString::fromStdString(it->get<std::string>());
        else
            token = (co_await session.getToken()).value_or(QString());
        // login() has already stored the short profile; this second save puts the fuller one and
        // its accessSign2 in place. It comes before the flag test, so the session is stored even
        // if this state is gone by then.
        co_await session.save(token, std::nullopt, user.toJson(), user.accessSign2);
        if (!*alive)
            co_return false;
        m_user = user;
        notify();
        co_return true;
    } catch (...) {
        qDebug().noquote() << "登录失败: " + describe(std::current_exception());
    }
    // Only the catch above leads here; the other paths have returned.
    if (*alive)
        notify();
    co_return false;
}

QCoro::Task<bool> AuthState::registerAccount(QString phone, QString code, QString password) {
    const auto authService = m_authService;
    // The lambda captures the local service pointer, not `this`, so the call does not depend on
    // this object staying alive.
    return announce([=] { return authService->registerAccount(phone, code, password); });
}

QCoro::Task<bool> AuthState::resetPassword(QString phone, QString code, QString password) {
    const auto authService = m_authService;
    return announce([=] { return authService->resetPassword(phone, code, password); });
}

QCoro::Task<bool> AuthState::announce(std::function<QCoro::Task<ApiResult>()> call) {
    const auto alive = m_alive;
    notify();
    bool ok = false;
    try {
        const ApiResult result = co_await call();
        // The service's text is shown whatever the code: its success message too.
        if (*alive)
            emit noticeRequested(result.message);
        // Set whether or not the state still exists, so the awaiting caller learns the real
        // outcome.
        ok = result.ok();
    } catch (...) {
        qDebug().noquote() << "账号操作失败: " + describe(std::current_exception());
    }
    if (*alive)
        notify();
    co_return ok;
}

QCoro::Task<void> AuthState::restore() {
    const auto alive = m_alive;
    const auto authService = m_authService;
    const auto userService = m_userService;
    m_loading = true;
    notify();

    // Only the service's refusal of the credentials ends the stored session. A failure of the
    // network or of the answer (refused, reset, timed out, 5xx, not JSON) leaves it for the next
    // start; this one shows the sign-in page.
    std::optional<UserInfo> user;
    try {
        SessionStore& session = authService->sessionStore();
        // Without a token nothing is requested, and `user` stays empty.
        if (co_await session.hasToken()) {
            const std::optional<nlohmann::ordered_json> stored = co_await session.readUserInfo();
            // Without a stored profile the tokens stay, but nobody counts as signed in.
            if (stored) {
                // A provisional value: a refusal resets it and a good answer replaces it, so the
                // stored profile alone never signs anyone in.
                user = UserInfo::fromJson(*stored);
                const ApiResult result = co_await userService->getUserInfo();
                if (!result.ok()) {
                    user.reset();
                    if (rejectsCredentials(result)) {
                        co_await session.clear();
                    } else {
                        qDebug().noquote() << "恢复登录状态失败，登录状态已保留: " + result.message;
                    }
                } else {
                    user = profileOf(result);
                    const QString token = (co_await session.getToken()).value_or(QString());
                    co_await session.save(token, std::nullopt, user->toJson(), user->accessSign2);
                }
            }
        }
    } catch (...) {
        qDebug().noquote() << "恢复登录状态失败，登录状态已保留: " + describe(std::current_exception());
        // The stored profile may already be in `user` when a later step throws, even the final
        // save, and must not be published as a signed-in user.
        user.reset();
    }

    if (!*alive)
        co_return;
    // Both members are set before the signal, so listeners never see loading finished with the old
    // user still in place.
    m_user = std::move(user);
    m_loading = false;
    notify();
}

} // namespace zelvo

#include "moc_AuthState.cpp"
