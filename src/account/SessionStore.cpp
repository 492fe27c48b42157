#include "account/SessionStore.h"

#include "base/SettingsStore.h"

#include <QDateTime>

#include <string>

namespace zelvo {

namespace {

const QString kUserToken = QStringLiteral("user_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kTokenExpiry = QStringLiteral("token_expiry");
const QString kUserInfo = QStringLiteral("user_info");
const QString kSignToken = QStringLiteral("sign_token");
const QString kLoginTime = QStringLiteral("login_time");

} // namespace

SessionStore::SessionStore(Clock clock) : m_clock(std::move(clock)) {}

qint64 SessionStore::now() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<void> SessionStore::save(QString token, std::optional<QString> refreshToken,
                                     std::optional<nlohmann::ordered_json> userInfo,
                                     std::optional<QString> signToken) {
    SettingsStore* store = co_await SettingsStore::open();
    const qint64 savedAt = now();
    co_await store->setText(kUserToken, token);
    if (refreshToken)
        co_await store->setText(kRefreshToken, *refreshToken);
    co_await store->setInt(kTokenExpiry, savedAt + kSessionLifetimeMs);
    if (userInfo) {
        const std::string text =
            userInfo->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        co_await store->setText(kUserInfo, QString::fromStdString(text));
    }
    if (signToken)
        co_await store->setText(kSignToken, *signToken);
    co_await store->setInt(kLoginTime, savedAt);
}

QCoro::Task<std::optional<QString>> SessionStore::getToken() {
    if (co_await isExpired()) {
        co_await clear();
        co_return std::nullopt;
    }
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->getText(kUserToken);
}

QCoro::Task<bool> SessionStore::hasToken() {
    const std::optional<QString> token = co_await getToken();
    co_return token.has_value() && !token->isEmpty();
}

QCoro::Task<bool> SessionStore::isExpired() {
    SettingsStore* store = co_await SettingsStore::open();
    const std::optional<qint64> expiry = store->getInt(kTokenExpiry);
    co_return !expiry || *expiry < now();
}

QCoro::Task<std::optional<QString>> SessionStore::getRefreshToken() {
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->getText(kRefreshToken);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SessionStore::readUserInfo() {
    SettingsStore* store = co_await SettingsStore::open();
    const std::optional<QString> text = store->getText(kUserInfo);
    if (!text)
        co_return std::nullopt;
    const std::string utf8 = text->toStdString();
    auto json = nlohmann::ordered_json::parse(utf8, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        co_return std::nullopt;
    co_return json;
}

QCoro::Task<std::optional<QString>> SessionStore::getSignToken() {
    SettingsStore* store = co_await SettingsStore::open();
    co_return store->getText(kSignToken);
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
    co_await save(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<void> SessionStore::reject() {
    co_await clear();
}

} // namespace zelvo
