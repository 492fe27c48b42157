#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

namespace zelvo {

// The service's cookies, kept across runs. Cookies are matched to requests by QtNetwork's rules
// (domain, path, expiry, secure) and written to one JSON file per cookie domain inside the jar's
// folder, with all their attributes. Session cookies are kept too, so that a new process carries
// them on. The folder is made on the first write, readable by its owner only, and every file is
// replaced atomically and readable by its owner only, because cookie values are credentials.
class PersistentCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    // Loads the cookies already stored in the folder; expired ones are dropped.
    explicit PersistentCookieJar(const QString& directory, QObject* parent = nullptr);

    // The Documents folder followed by "/.cookies/".
    static QString defaultDirectory();

    QString directory() const { return m_directory; }

    // Stores the cookies of one answer and writes the files of the domains they belong to.
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    // Stores the cookies of Set-Cookie header values ("\n" between several cookies).
    void storeSetCookieHeader(const QByteArray& headerValue, const QUrl& url);
    // The value of a Cookie header for the URL, or empty when no cookie applies.
    QByteArray cookieHeaderFor(const QUrl& url) const;

    using QNetworkCookieJar::allCookies;

private:
    void load();
    void persistDomain(const QString& domain);
    QString fileFor(const QString& domain) const;
    static QString domainKey(const QString& domain);

    QString m_directory;
};

} // namespace zelvo
