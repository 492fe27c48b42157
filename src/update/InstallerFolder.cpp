/*
 * Prepares a per-user folder and returns its path only once it is usable. On Unix the folder is
 * made first and inspected afterwards, so one left by an earlier run goes through the same tests
 * as a new one.
 */
#include "update/InstallerFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvo {

QString InstallerFolder::defaultPath() {
#ifdef Q_OS_UNIX
    return QDir::tempPath() + QStringLiteral("/zelvo-update-") + QString::number(::getuid());
#else
    // The temporary directory is already per user here.
    return QDir::tempPath() + QStringLiteral("/zelvo-update");
#endif
}

std::optional<QString> InstallerFolder::ensure() {
    return ensure(defaultPath());
}

std::optional<QString> InstallerFolder::ensure(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is not a failure here: whatever already holds the name is judged by the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning().noquote() << "update folder cannot be created:" << path << std::strerror(errno);
        return std::nullopt;
    }
    // lstat: a link planted under our name would lead somewhere another user controls.
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        qWarning().noquote() << "update folder refused (not a folder of this user):" << path;
        return std::nullopt;
    }
    // Any group or other bit counts: 0755 & 077 leaves 055, so the mode is reset to 0700.
    // Ownership is checked first, as chmod normally works only for the owner.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        qWarning().noquote() << "update folder refused (open to other users):" << path;
        return std::nullopt;
    }
    return path;
#else
    if (!QDir().mkpath(path))
        return std::nullopt;
    return path;
#endif
}

} // namespace zelvo
