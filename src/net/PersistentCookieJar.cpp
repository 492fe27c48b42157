/*
 * Keeps a cookie jar in step with a folder of JSON files, one per domain. The constructor reads
 * the folder into memory. Cookies then arrive through setCookiesFromUrl, directly or from a parsed
 * Set-Cookie header: the base class applies them first, and persistDomain then rebuilds the file
 * of each domain involved from what the jar holds. Memory is therefore the source and each file a
 * copy of its domain's part. domainKey gives the one spelling of a domain used for comparing
 * cookies and naming files.
 */
#include "net/PersistentCookieJar.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace zelvo {

namespace {

constexpr auto kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr auto kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Default gives an empty string, which makes toJson leave the key out.
QString sameSiteText(QNetworkCookie::SameSite policy) {
    switch (policy) {
    case QNetworkCookie::SameSite::Lax:
        return QStringLiteral("Lax");
    case QNetworkCookie::SameSite::Strict:
        return QStringLiteral("Strict");
    case QNetworkCookie::SameSite::None:
        return QStringLiteral("None");
    case QNetworkCookie::SameSite::Default:
        break;
    }
    return {};
}

// Reverses sameSiteText. The match is case-sensitive, and a missing key arrives as an empty string
// and so becomes Default.
QNetworkCookie::SameSite sameSiteFrom(const QString& text) {
    if (text == QLatin1String("Lax"))
        return QNetworkCookie::SameSite::Lax;
    if (text == QLatin1String("Strict"))
        return QNetworkCookie::SameSite::Strict;
    if (text == QLatin1String("None"))
        return QNetworkCookie::SameSite::None;
    return QNetworkCookie::SameSite::Default;
}

// Cookie names and values are bytes; Latin-1 maps every byte to one character and back.
QJsonObject toJson(const QNetworkCookie& cookie) {
    QJsonObject object{
        {"name", QString::fromLatin1(cookie.name())},
        {"value", QString::fromLatin1(cookie.value())},
        {"domain", cookie.domain()},
        {"path", cookie.path()},
        {"secure", cookie.isSecure()},
        {"httpOnly", cookie.isHttpOnly()},
    };
    // The absence of "expires" is what marks a session cookie in the file. Dates are stored as UTC
    // milliseconds, so one second after the epoch is 1000.
    if (!cookie.isSessionCookie())
        object.insert("expires", cookie.expirationDate().toMSecsSinceEpoch());
    if (const QString sameSite = sameSiteText(cookie.sameSitePolicy()); !sameSite.isEmpty())
        object.insert("sameSite", sameSite);
    return object;
}

// Missing or mistyped fields become empty strings or false rather than errors; load() drops the
// result when its name or domain is empty.
QNetworkCookie fromJson(const QJsonObject& object) {
    QNetworkCookie cookie(object.value("name").toString().toLatin1(),
                          object.value("value").toString().toLatin1());
    // Set as stored: a domain without a leading dot is a host-only cookie and must stay one.
    cookie.setDomain(object.value("domain").toString());
    cookie.setPath(object.value("path").toString());
    cookie.setSecure(object.value("secure").toBool());
    cookie.setHttpOnly(object.value("httpOnly").toBool());
    if (object.contains("expires"))
        cookie.setExpirationDate(
            QDateTime::fromMSecsSinceEpoch(object.value("expires").toInteger(), Qt::UTC));
    cookie.setSameSitePolicy(sameSiteFrom(object.value("sameSite").toString()));
    return cookie;
}

// Session cookies have no date to compare, so they do not expire here. The comparison is strict: a
// cookie whose date equals `now` is still kept.
bool isExpired(const QNetworkCookie& cookie, const QDateTime& now) {
    return !cookie.isSessionCookie() && cookie.expirationDate() < now;
}

} // namespace

// cleanPath drops a trailing slash. persistDomain needs that: for "/a/.cookies"
// QFileInfo::absolutePath() gives the parent "/a", but for "/a/.cookies/" it would give the folder
// itself.
PersistentCookieJar::PersistentCookieJar(const QString& directory, QObject* parent)
    : QNetworkCookieJar(parent), m_directory(QDir::cleanPath(directory)) {
    load();
}

QString PersistentCookieJar::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/.cookies/");
}

// Both ".Example.com" and "example.com" become "example.com", so domain-wide and host-only cookies
// share a file. The cookies keep their own domain text inside it.
QString PersistentCookieJar::domainKey(const QString& domain) {
    QString key = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    return key.toLower();
}

// The key "::1", for example, is stored in "%3A%3A1.json".
QString PersistentCookieJar::fileFor(const QString& domain) const {
    // Host names are letters, digits, dots and dashes; anything else (an IPv6 address's colons,
    // or a hostile domain attribute) is percent-encoded so that it cannot leave the folder.
    const QByteArray safe = domainKey(domain).toUtf8().toPercentEncoding("-", "");
    QString name = QString::fromLatin1(safe);
    // Percent-encoding leaves dots alone, so these names need a prefix: an empty key gives
    // "_.json" and "." gives "_..json".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_") + name;
    return m_directory + QLatin1Char('/') + name + QStringLiteral(".json");
}

// A file that cannot be read or parsed is skipped and the others still load. Domains come from the
// cookies themselves, not from the file names. Loading writes nothing, so an expired cookie stays
// in its file until that domain is next persisted.
void PersistentCookieJar::load() {
    const QDir dir(m_directory);
    if (!dir.exists())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "⚠️ cookie file unreadable:" << name;
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isArray()) {
            qWarning().noquote() << "⚠️ cookie file is not a cookie list, ignored:" << name;
            continue;
        }
        for (const QJsonValue& value : document.array()) {
            // An array entry that is not an object turns into an empty one here, and the name test
            // below then discards it.
            const QNetworkCookie cookie = fromJson(value.toObject());
            if (!cookie.name().isEmpty() && !cookie.domain().isEmpty() && !isExpired(cookie, now))
                cookies.append(cookie);
        }
    }
    setAllCookies(cookies);
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    // The base class must run first, because persistDomain reads the jar's contents after the
    // change. Its result is returned as it is and says nothing about whether the files were
    // written.
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    // The jar normalises the domain (empty -> the request host), so look the affected domains
    // up in what it holds now, plus the request host for deletions.
    QSet<QString> domains{domainKey(url.host())};
    // Works on a copy because normalize() changes the cookie. An answer from drive.example.com
    // that sets a cookie for example.com yields two keys, "drive.example.com" and "example.com";
    // the set removes repeats.
    for (QNetworkCookie cookie : cookies) {
        cookie.normalize(url);
        domains.insert(domainKey(cookie.domain()));
    }
    // Runs even when `changed` is false: a cookie with a past expiry date deletes the held one
    // without counting as set, and the file must lose it too.
    for (const QString& domain : domains)
        persistDomain(domain);
    return changed;
}

void PersistentCookieJar::storeSetCookieHeader(const QByteArray& headerValue, const QUrl& url) {
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(headerValue);
    if (!cookies.isEmpty())
        setCookiesFromUrl(cookies, url);
}

// Joins the matching pairs in the order cookiesForUrl returns them, for example "a=1; b=2",
// without their attributes.
QByteArray PersistentCookieJar::cookieHeaderFor(const QUrl& url) const {
    QByteArray header;
    for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
        if (!header.isEmpty())
            header += "; ";
        header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

// Rewrites one domain's file in full. `domain` must already have gone through domainKey, since it
// is compared with keys; ".example.com" would match no cookie.
void PersistentCookieJar::persistDomain(const QString& domain) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray stored;
    for (const QNetworkCookie& cookie : allCookies()) {
        if (domainKey(cookie.domain()) == domain && !isExpired(cookie, now))
            stored.append(toJson(cookie));
    }
    const QString path = fileFor(domain);
    // With nothing to store and no file to delete, return before the folder is created for no
    // purpose.
    if (stored.isEmpty() && !QFile::exists(path))
        return;

    // mkpath makes only the parents, with default permissions; the last folder is made separately
    // so that it can have its own.
    QDir dir(m_directory);
    if (!dir.exists()) {
        // Made owner-only from the start so that no other user ever sees the folder open.
        if (!QDir().mkpath(QFileInfo(m_directory).absolutePath()) ||
            (!dir.exists() && !QDir().mkdir(m_directory, kOwnerOnlyFolder))) {
            qWarning().noquote() << "⚠️ cookie folder could not be created:" << m_directory;
            return;
        }
    }
    // Also narrows a folder that already existed with wider permissions.
    QFile::setPermissions(m_directory, kOwnerOnlyFolder);

    // The old file has to go, or the next load() would bring back cookies that were deleted.
    if (stored.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // Data goes to a temporary file until commit(); returning before that leaves the previous file
    // untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "⚠️ cookie file could not be written:" << QFileInfo(path).fileName();
        return;
    }
    // Applies to the temporary file, which then replaces the old one with these permissions.
    file.setPermissions(kOwnerOnlyFile);
    file.write(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    // commit() also fails when an earlier write failed, so this one check covers both.
    if (!file.commit())
        qWarning().noquote() << "⚠️ cookie file could not be written:" << QFileInfo(path).fileName();
}

} // namespace zelvo

#include "moc_PersistentCookieJar.cpp"
