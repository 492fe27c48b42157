#pragma once

#include <QString>

// Where the client keeps its files on this operating system. Only this folder knows the
// platform's conventions; everything above asks here.
namespace zelvo::platform {

// The user's application data folder (settings, device key, cookies), created when missing.
QString appDataDir();
// The user's Documents folder.
QString documentsDir();
// The folder of the persistent cookie jar, with a trailing separator.
QString cookieDir();
// Where older clients kept the cookie jar: the Documents folder + "/.cookies/".
QString legacyCookieDir();
// cookieDir(), after moving a jar found at legacyCookieDir() there the first time it is asked
// for on this system (see moveCookieJarOnce).
QString preparedCookieDir();
// Moves the cookie jar in `from` to `to` unless `to` already exists, then makes sure `to`
// exists, owner-only: once the new folder is there the old place is never looked at again, so a
// jar that later reappears there (an older client run once more) is left alone. True when
// cookie files were moved.
bool moveCookieJarOnce(const QString& from, const QString& to);
// Where downloads land unless the user chose another folder.
QString defaultDownloadDir();

} // namespace zelvo::platform
