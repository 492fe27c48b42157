#pragma once

// Helpers shared by the files of DownloadManager; not part of its interface.
#include "transfer/download/Aria2Types.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <optional>

namespace zelvo::download_support {

inline QString errorText(const std::exception& error) {
    if (const auto* aria2 = dynamic_cast<const Aria2Exception*>(&error))
        return aria2->toString();
    return QString::fromUtf8(error.what());
}

// Paths are joined with the native separator; names were made safe before they get here.
inline QString joinPath(const QString& directory, const QString& name) {
    return QDir::cleanPath(directory + QLatin1Char('/') + name);
}

// The engine's control file of a download into path: it holds which pieces are on disk.
inline QString controlFilePath(const QString& path) {
    return path + QStringLiteral(".aria2");
}

inline bool ensureDirectory(const QString& path) {
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

// Something is at path on disk: a file, a folder, a link (even a dangling one).
inline bool existsOnDisk(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// When a download address stops working (ms since the epoch), if it says so ("expires", seconds
// since the epoch, as the service signs them); none otherwise.
inline std::optional<qint64> addressExpiry(const QString& url) {
    bool ok = false;
    const qint64 expires = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("expires")).toLongLong(&ok);
    return ok && expires > 0 ? std::optional<qint64>(expires * 1000) : std::nullopt;
}

} // namespace zelvo::download_support
