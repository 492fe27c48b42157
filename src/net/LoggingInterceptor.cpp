/*
 * Writes one debug line when a request starts and one when it ends in an answer or a failure, then
 * lets the exchange go on. The start hook stamps the time into the request's extra map, and the
 * end hooks subtract it to get the duration. The hooks share describeBody, which picks JSON, form
 * or size-only output and masks secrets by key name. Masking works on copies, so the real bodies
 * keep their values.
 */
#include "net/LoggingInterceptor.h"

#include <QDateTime>
#include <QDebug>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <cctype>

namespace zelvo {

namespace {

constexpr char kHidden[] = "***";

// Parts of key names that mark a secret: access and refresh tokens, sign tokens, passwords and
// share passwords, SMS and extraction codes, captchas, cookies, keys.
constexpr std::array<const char*, 11> kSecretKeyParts{
    "token", "pass", "secret", "sign", "cookie", "auth", "code", "captcha", "sms", "key", "credential"};

bool looksLikeUrlWithQuery(const std::string& text) {
    return (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) &&
           text.find('?') != std::string::npos;
}

std::string withoutQuery(const std::string& url) {
    return url.substr(0, url.find('?')) + "?" + kHidden;
}

QString shown(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// Gives -1 when no start time was stamped. This is wall-clock time, so a clock change during the
// request shifts the result.
qint64 elapsedMs(const HttpRequest& request) {
    const QVariant started = request.options.extra.value(LoggingInterceptor::kStartedAt);
    return started.isValid() ? QDateTime::currentMSecsSinceEpoch() - started.toLongLong() : -1;
}

QString cut(QString text) {
    if (text.size() > LoggingInterceptor::kMaxBodyChars)
        text = text.left(LoggingInterceptor::kMaxBodyChars) + QStringLiteral("…");
    return text;
}

} // namespace

// Matches parts of names and so hides rather too much than too little: "Access_Token" is caught by
// "token", but "keyboard" is also caught by "key".
bool LoggingInterceptor::isSecretKey(const std::string& key) {
    std::string lower = key;
    // tolower is undefined for negative values other than EOF, which a plain char may hold for
    // non-ASCII bytes, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::any_of(kSecretKeyParts.begin(), kSecretKeyParts.end(),
                       [&](const char* part) { return lower.find(part) != std::string::npos; });
}

nlohmann::ordered_json LoggingInterceptor::redact(const nlohmann::ordered_json& value, bool isAnswer) {
    if (value.is_object()) {
        nlohmann::ordered_json copy = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value.items()) {
            // The recursive calls leave isAnswer false, so {"code":0,"data":{"code":7}} becomes
            // {"code":0,"data":{"code":"***"}}. A secret key hides its whole value, even an object
            // or array.
            if (isAnswer && key == "code" && item.is_number_integer())
                copy[key] = item;
            else if (isSecretKey(key))
                copy[key] = kHidden;
            else
                copy[key] = redact(item);
        }
        return copy;
    }
    if (value.is_array()) {
        nlohmann::ordered_json copy = nlohmann::ordered_json::array();
        for (const auto& item : value)
            copy.push_back(redact(item));
        return copy;
    }
    if (value.is_string() && looksLikeUrlWithQuery(value.get<std::string>()))
        return withoutQuery(value.get<std::string>());
    return value;
}

QString LoggingInterceptor::describeBody(const QByteArray& body, const QByteArray& contentType,
                                         bool isAnswer) {
    if (body.isEmpty())
        return {};
    if (body.size() > kMaxDescribedBodyBytes)
        return QStringLiteral("<%1 bytes>").arg(body.size());
    if (contentType.contains("x-www-form-urlencoded")) {
        QUrlQuery form(QString::fromUtf8(body));
        QStringList fields;
        // Keys are decoded before the check, so "pass%77ord" is recognised as "password".
        for (const auto& [key, value] : form.queryItems(QUrl::FullyDecoded)) {
            const std::string shownValue = isSecretKey(key.toStdString()) ? std::string(kHidden)
                                           : looksLikeUrlWithQuery(value.toStdString())
                                               ? withoutQuery(value.toStdString())
                                               : value.toStdString();
            fields << key + QLatin1Char('=') + QString::fromStdString(shownValue);
        }
        return cut(fields.join(QLatin1Char('&')));
    }
    // With exceptions off, bad input yields a discarded value instead of a throw. A bare JSON
    // scalar has no key to judge it by, so it too is shown only as a size.
    const auto parsed = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array()))
        return QStringLiteral("<%1 bytes>").arg(body.size());
    // Cutting comes last, because a shortened JSON text would no longer parse and could not be
    // redacted.
    return cut(QString::fromStdString(
        redact(parsed, isAnswer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

QCoro::Task<void> LoggingInterceptor::onRequest(HttpRequest& request) {
    // insert overwrites, so a repeated request that copied the options of the first gets its own
    // start time.
    request.options.extra.insert(kStartedAt, QDateTime::currentMSecsSinceEpoch());
    const QString body =
        describeBody(request.body, request.header("Content-Type").value_or(QByteArray()), false);
    // Only the presence of the Authorization header is written, as the stages before this one left
    // it.
    qDebug().noquote() << QStringLiteral("[api] → %1 %2 bearer=%3 %4")
                              .arg(QString::fromLatin1(request.method), shown(request.url),
                                   request.header("Authorization") ? QStringLiteral("yes")
                                                                   : QStringLiteral("no"),
                                   body)
                              .trimmed();
    co_return;
}

QCoro::Task<HttpResponse> LoggingInterceptor::onResponse(const HttpRequest& request, HttpResponse response) {
    const QString body =
        describeBody(response.body, response.header("Content-Type").value_or(QByteArray()), true);
    // A single arg call fills all places in one pass; with chained calls, a "%1" inside a body
    // could be taken for another place.
    qDebug().noquote() << QStringLiteral("[api] ← %1 %2 %3 (%4 ms%5) %6")
                              .arg(QString::number(response.status), QString::fromLatin1(request.method),
                                   shown(request.url), QString::number(elapsedMs(request)),
                                   response.repeatedAfterRefresh
                                       ? QStringLiteral(", repeated after token refresh")
                                       : QString(),
                                   body)
                              .trimmed();
    co_return response;
}

QCoro::Task<HttpResponse> LoggingInterceptor::onError(const HttpRequest& request, std::exception_ptr error) {
    // Empty for other exceptions, which are logged with "-" as status; a transport failure without
    // an answer shows 0.
    const auto failure = asTransportError(error);
    QString reason = QStringLiteral("not a transport failure");
    QString body;
    if (failure) {
        // TransportError texts name the kind and the status only, never the URL or the body.
        reason = QString::fromUtf8(failure->what());
        if (failure->response()) {
            const HttpResponse& answer = *failure->response();
            body = describeBody(answer.body, answer.header("Content-Type").value_or(QByteArray()), true);
        }
    }
    qDebug().noquote() << QStringLiteral("[api] ✗ %1 %2 %3 (%4 ms) %5 %6")
                              .arg(failure ? QString::number(failure->httpStatus()) : QStringLiteral("-"),
                                   QString::fromLatin1(request.method), shown(request.url),
                                   QString::number(elapsedMs(request)), reason, body)
                              .trimmed();
    // The same exception goes on to the following stages, so logging never recovers or alters a
    // failure.
    std::rethrow_exception(error);
    co_return HttpResponse{};
}

} // namespace zelvo
