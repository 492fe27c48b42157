#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder of ours, not a link planted by someone else, and closed to other users.
bool isPrivateFolder(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

InstanceLock::InstanceLock(const QString& name) {
    m_baseName = name.section(QLatin1Char('\\'), -1);
    // The rest of the name becomes a file name: nothing in it may leave the folder.
    m_baseName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (m_baseName.isEmpty() || m_baseName.startsWith(QLatin1Char('.')))
        m_baseName.prepend(QStringLiteral("lock"));
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing drops the flock; the file stays for the next holder
}

QString InstanceLock::runtimeDir(QString* errorText) {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && isPrivateFolder(xdg))
        return QString::fromLocal8Bit(xdg);
    const QByteArray fallback =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/zelvo-runtime-%1").arg(::getuid()));
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
        if (errorText)
            *errorText = errnoText("cannot create the runtime folder");
        return {};
    }
    if (!isPrivateFolder(fallback)) {
        if (errorText)
            *errorText = QStringLiteral("runtime folder %1 is not a private folder of this user")
                             .arg(QFile::decodeName(fallback));
        return {};
    }
    return QFile::decodeName(fallback);
}

InstanceLock::Result InstanceLock::tryAcquire() {
    if (m_fd >= 0)
        return Result::Acquired;
    const QString dir = runtimeDir(&m_error);
    if (dir.isEmpty())
        return Result::Error;
    m_path = dir + QLatin1Char('/') + m_baseName + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = errnoText("cannot open the instance lock");
        return Result::Error;
    }
    // flock, not a file that merely exists: the kernel releases it with the process, however the
    // process ended, so a stale lock cannot exist.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Result::HeldElsewhere;
        errno = code;
        m_error = errnoText("cannot take the instance lock");
        return Result::Error;
    }
    // The holder's process id, for people looking at the folder; the lock does not depend on it.
    if (::ftruncate(fd, 0) == 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        [[maybe_unused]] const ssize_t written = ::write(fd, pid.constData(), size_t(pid.size()));
    }
    m_fd = fd;
    m_error.clear();
    return Result::Acquired;
}

} // namespace zelvo::platform
