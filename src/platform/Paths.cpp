#include "platform/Paths.h"

#include <QDir>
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

QString defaultDownloadDir()
{
#ifdef Q_OS_WIN
    return QStringLiteral("D:\\Zelvo云盘下载");
#else
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Zelvo云盘下载");
#endif
}

} // namespace zelvo::platform
