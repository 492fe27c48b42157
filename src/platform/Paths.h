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
// Where downloads land unless the user chose another folder.
QString defaultDownloadDir();

} // namespace zelvo::platform
