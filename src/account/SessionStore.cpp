/*
 * Keeps one sign-in in the settings store: save writes the values and the getters read them back.
 * Each method opens the store for itself, so the object holds no state but its clock. Reading the
 * access token checks the expiry first and wipes an outdated session, while the refresh token is
 * handed out without that check. The TokenStore overrides at the end only forward, so a renewal
 * goes through save and a rejection through clear.
 */
#include "account/SessionStore.h"

#include "base/SettingsStore.h"

#include <QDateTime>

#include <string>

namespace zelvo {

using namespace settings;

SessionStore::SessionStore(Clock clock) : m_clock(std::move(clock)) {}

qint64 SessionStore::now() const {
    // An empty clock, the constructor's default, falls back to the system time.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<void> SessionStore::save(QString token, std::optional<QString> refreshToken,
                                     std::optional<nlohmann::ordered_json> userInfo,
                                     std::optional<QString> signToken) {
    SettingsStore* store = co_await SettingsStore::open();
    // Read once, so that login_time and token_expiry lie exactly one lifetime apart however long
    // the writes between them take.
    const qint64 savedAt = now();
    co_await store->set(kUserToken, token);
    if (refreshToken)
        co_await store->set(kRefreshToken, *refreshToken);
    co_await store->set(kTokenExpiry, savedAt + kSessionLifetimeMs);
    if (userInfo) {
        // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw here
        // and leave the remaining keys unwritten.
        const std::string text =
            userInfo->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        co_await store->set(kUserInfo, QString::fromStdString(text));
    }
    if (signToken)
        co_await store->set(kSignToken, *signToken);
    co_await store->set(kLoginTime, savedAt);
}

QCoro::Task<std::optional<QString>> SessionStore::getToken() {
    if (co_await isExpired()) {
        co_await clear();
        co_return std::nullopt;
    }
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->get(kUserToken);
}

QCoro::Task<bool> SessionStore::hasToken() {
    const std::optional<QString> token = co_await getToken();
    co_return token.has_value() && !token->isEmpty();
}

QCoro::Task<bool> SessionStore::isExpired() {
    SettingsStore* store = co_await SettingsStore::open();
    const std::optional<qint64> expiry = store->get(kTokenExpiry);
    // A missing expiry counts as expired. The comparison is strict, so the session still holds in
    // the very millisecond of its expiry.
    co_return !expiry || *expiry < now();
}

QCoro::Task<std::optional<QString>> SessionStore::getRefreshToken() {
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->get(kRefreshToken);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SessionStore::readUserInfo() {
    SettingsStore* store = co_await SettingsStore::open();
    const std::optional<QString> text = store->get(kUserInfo);
    if (!text)
        co_return std::nullopt;
    const std::string utf8 = text->toStdString();
    // With exceptions switched off, broken text gives a discarded value instead of a throw. Valid
    // JSON that is no object, such as an array, is turned away as well.
    auto json = nlohmann::ordered_json::parse(utf8, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        co_return std::nullopt;
    co_return json;
}

QCoro::Task<std::optional<QString>> SessionStore::getSignToken() {
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->get(kSignToken);
}

QCoro::Task<void> SessionStore::clear() {
    SettingsStore* store = co_await SettingsStore::open();
    co_await store->remove(kUserToken);
    co_await store->remove(kRefreshToken);
    co_await store->remove(kTokenExpiry);
    co_await store->remove(kUserInfo);
    co_await store->remove(kLoginTime);
}

QCoro::Task<std::optional<QString>> SessionStore::accessToken() {
    co_return co_await getToken();
}

QCoro::Task<std::optional<QString>> SessionStore::refreshToken() {
    co_return co_await getRefreshToken();
}

QCoro::Task<void> SessionStore::renew(QString accessToken, std::optional<QString> refreshToken) {
    // Without a new refresh token the stored one stays, as do the stored user info and sign token.
    co_await save(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<void> SessionStore::reject() {
    co_await clear();
}

} // namespace zelvo
