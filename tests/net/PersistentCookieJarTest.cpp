/*
 * Checks what the cookie jar keeps on disk and hands back in a later run. The tests feed
 * Set-Cookie text, together with the URL it came from, to a jar over a temporary folder, then look
 * through the same or a newly opened jar, or at the folder itself. Because reopen() shares nothing
 * but the folder, whatever a second jar knows must have been read from files.
 */
#include "net/PersistentCookieJar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zelvo;

namespace {

// Permission bits as the file system holds them (QFileInfo mixes owner and user bits).
unsigned modeOf(const QString& path) {
    struct stat info {};
    // A path that cannot be examined gives 0, which matches neither 0700 nor 0600, so a missing
    // file fails the mode checks.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type and keeps the permission and special bits: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

class PersistentCookieJarTest : public ::testing::Test {
protected:
    QString folder() const { return m_temp.filePath(QStringLiteral("Documents/.cookies")); }

    // A fresh jar over the same folder stands for the next run of the client.
    std::unique_ptr<PersistentCookieJar> reopen() const {
        return std::make_unique<PersistentCookieJar>(folder());
    }

    QTemporaryDir m_temp;
};

TEST_F(PersistentCookieJarTest, FolderAppearsOnlyWithTheFirstCookieAndIsOwnerOnly) {
    auto jar = reopen();
    // Asking for cookies must not create the folder; the first stored cookie does.
    EXPECT_TRUE(jar->cookieHeaderFor(QUrl("http://127.0.0.1:8631/api/x")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));

    jar->storeSetCookieHeader("zsid=abcdef123456; Path=/; HttpOnly; Max-Age=3600",
                              QUrl("http://127.0.0.1:8631/api/x"));

    const QFileInfo dir(folder());
    ASSERT_TRUE(dir.isDir());
    EXPECT_EQ(modeOf(folder()), 0700u);
    // Hidden files are listed too, so a leftover temporary file would break the count of one.
    const QStringList files = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    EXPECT_EQ(modeOf(QDir(folder()).filePath(files[0])), 0600u);
}

TEST_F(PersistentCookieJarTest, CookiesWithTheirAttributesSurviveANewJar) {
    const QUrl api("http://drive.example.com/api/files/getFilesList");
    {
        // The inner scope destroys this jar before the next one opens, so the checks below rest on
        // what was written to disk.
        auto jar = reopen();
        // One cookie per line, the way Qt joins repeated Set-Cookie headers.
        jar->storeSetCookieHeader("zsid=s1; Path=/; HttpOnly; Max-Age=3600\n"
                                  "scoped=s2; Path=/api/files; SameSite=Strict\n"
                                  "session=s3; Path=/\n"
                                  "wide=s4; Domain=example.com; Path=/\n"
                                  "tls=s5; Path=/; Secure",
                                  api);
    }
    auto jar = reopen();
    EXPECT_EQ(jar->allCookies().size(), 5);

    const auto names = [&](const QUrl& url) {
        QStringList list;
        for (const QNetworkCookie& cookie : jar->cookiesForUrl(url))
            list << QString::fromLatin1(cookie.name());
        list.sort();
        return list;
    };
    // The Secure cookie is stored but held back here, because this address is plain http.
    EXPECT_EQ(names(api), QStringList({"scoped", "session", "wide", "zsid"}));
    // /api/user does not lie under /api/files, so "scoped" drops out.
    EXPECT_EQ(names(QUrl("http://drive.example.com/api/user/getUserInfo")),
              QStringList({"session", "wide", "zsid"}));
    // Host-only cookies stay host-only after the reload; the domain cookie reaches subdomains.
    EXPECT_EQ(names(QUrl("http://cdn.example.com/")), QStringList({"wide"}));
    EXPECT_EQ(names(QUrl("https://drive.example.com/")), QStringList({"session", "tls", "wide", "zsid"}));

    for (const QNetworkCookie& cookie : jar->allCookies()) {
        if (cookie.name() == "zsid") {
            EXPECT_TRUE(cookie.isHttpOnly());
            EXPECT_FALSE(cookie.isSessionCookie());
        }
        if (cookie.name() == "scoped")
            EXPECT_EQ(cookie.sameSitePolicy(), QNetworkCookie::SameSite::Strict);
        // A cookie without an expiry is written to disk as well, and must come back without having
        // gained one.
        if (cookie.name() == "session")
            EXPECT_TRUE(cookie.isSessionCookie());
    }
}

TEST_F(PersistentCookieJarTest, CookieHeaderJoinsNamesAndValues) {
    auto jar = reopen();
    const QUrl url("http://127.0.0.1:8631/api/x");
    // The longer path /api puts b ahead of a, although a was stored first.
    jar->storeSetCookieHeader("a=1; Path=/\nb=2; Path=/api", url);
    const QByteArray header = jar->cookieHeaderFor(url);
    // More specific paths first, as browsers send them.
    EXPECT_EQ(header, "b=2; a=1");
}

TEST_F(PersistentCookieJarTest, ExpiringACookieRemovesItFromDisk) {
    const QUrl url("http://127.0.0.1:8631/api/x");
    // Each temporary jar dies at the end of its statement, so every line here acts as a separate
    // run.
    reopen()->storeSetCookieHeader("zsid=one; Path=/; Max-Age=3600\nkeep=two; Path=/", url);
    // Max-Age=0 deletes the stored cookie with the same name, domain and path.
    reopen()->storeSetCookieHeader("zsid=gone; Path=/; Max-Age=0", url);
    auto jar = reopen();
    EXPECT_EQ(jar->cookieHeaderFor(url), "keep=two");

    reopen()->storeSetCookieHeader("keep=x; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT", url);
    EXPECT_TRUE(reopen()->allCookies().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty()) << "an empty domain leaves no file";
}

TEST_F(PersistentCookieJarTest, AReplacedValueIsWhatTheNextRunSends) {
    const QUrl url("http://127.0.0.1:8631/api/x");
    reopen()->storeSetCookieHeader("zsid=first; Path=/", url);
    reopen()->storeSetCookieHeader("zsid=second; Path=/", url);
    EXPECT_EQ(reopen()->cookieHeaderFor(url), "zsid=second");
}

TEST_F(PersistentCookieJarTest, CookiesForAnotherDomainAreRefused) {
    auto jar = reopen();
    jar->storeSetCookieHeader("evil=1; Domain=other.example.org; Path=/",
                              QUrl("http://drive.example.com/api"));
    EXPECT_TRUE(jar->allCookies().isEmpty());
    // Files are named after the cookie's domain, so a refused cookie would have shown up under
    // this name.
    EXPECT_FALSE(QFileInfo::exists(folder() + "/other.example.org.json"));
}

TEST_F(PersistentCookieJarTest, ACorruptFileIsIgnored) {
    QDir().mkpath(folder());
    // The name has to be the one the jar uses for this host, or the broken content would not be
    // met at all.
    QFile broken(folder() + "/127.0.0.1.json");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not json");
    broken.close();

    auto jar = reopen();
    EXPECT_TRUE(jar->allCookies().isEmpty());
    jar->storeSetCookieHeader("zsid=fresh; Path=/", QUrl("http://127.0.0.1/"));
    EXPECT_EQ(reopen()->cookieHeaderFor(QUrl("http://127.0.0.1/")), "zsid=fresh");
}

} // namespace
