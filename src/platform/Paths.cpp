/*
 * Works out the client's folders from the system's standard locations and, outside Windows, moves
 * an existing cookie jar out of Documents. preparedCookieDir does the move and then returns the
 * path, while cookieDir only returns it. The existence of the new cookie folder is the sole record
 * that the move was dealt with, so nothing may create that folder before preparedCookieDir has
 * run.
 */
#include "platform/Paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zelvo::platform {

QString appDataDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString cookieDir()
{
#ifdef Q_OS_WIN
    // Where the Windows client has always kept it.
    return documentsDir() + QStringLiteral("/.cookies/");
#else
    return appDataDir() + QStringLiteral("/cookies/");
#endif
}

QString legacyCookieDir()
{
    return documentsDir() + QStringLiteral("/.cookies/");
}

QString preparedCookieDir()
{
    const QString dir = cookieDir();
#ifndef Q_OS_WIN
    moveCookieJarOnce(legacyCookieDir(), dir);
#endif
    return dir;
}

bool moveCookieJarOnce(const QString& from, const QString& to)
{
    // Cookie values are credentials: the folder is the owner's alone from the moment it exists.
    constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr auto ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
    // Without cleanPath a trailing slash would make absolutePath() below name the target itself,
    // and mkpath would create it before the rename.
    const QString target = QDir::cleanPath(to);
    const QString source = QDir::cleanPath(from);
    if (QFileInfo::exists(target))
        return false;
    // Creates the parent only; the target must still be absent for the rename.
    QDir().mkpath(QFileInfo(target).absolutePath());

    const QDir old(source);
    const QStringList files = old.exists() ? old.entryList(QDir::Files | QDir::Hidden) : QStringList();
    if (files.isEmpty()) {
        // Nothing to move, but the folder is still made so that later calls stop at the existence
        // check.
        QDir().mkdir(target, ownerOnlyFolder);
        return false;
    }
    // One rename when both places share a file system; otherwise file by file.
    if (QDir().rename(source, target)) {
        // A rename keeps the old permissions, so the folder is narrowed afterwards.
        QFile::setPermissions(target, ownerOnlyFolder);
    } else {
        QDir().mkdir(target, ownerOnlyFolder);
        // Each original is removed only after its copy succeeded, so a file that fails stays in
        // the old folder.
        for (const QString& name : files) {
            const QString copy = target + QLatin1Char('/') + name;
            if (QFile::copy(old.filePath(name), copy)) {
                QFile::setPermissions(copy, ownerOnlyFile);
                QFile::remove(old.filePath(name));
            } else {
                qWarning().noquote() << "⚠️ cookie file could not be moved:" << name;
            }
        }
        // rmdir removes only an empty folder, so files left behind keep it in place.
        QDir().rmdir(source);
    }
    qInfo().noquote() << "cookie jar moved to the application data folder";
    return true;
}

QString defaultDownloadDir()
{
#ifdef Q_OS_WIN
    return QStringLiteral("D:\\Zelvo云盘下载");
#else
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Zelvo云盘下载");
#endif
}

} // namespace zelvo::platform
