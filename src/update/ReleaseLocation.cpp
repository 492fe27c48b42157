/*
 * Builds the addresses and the file name of a release by joining strings; the platform and the
 * installer kind are fixed at compile time.
 */
#include "update/ReleaseLocation.h"

namespace zelvo {

namespace {

QString trimmed(QString base) {
    // Every trailing slash goes, not just one, so that a base ending in two does not leave an
    // empty segment before the appended path.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

QString ReleaseLocation::platform() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString ReleaseLocation::installerKind() {
#ifdef Q_OS_WIN
    return QStringLiteral("exe");
#else
    return QStringLiteral("deb");
#endif
}

QUrl ReleaseLocation::manifestUrl(const QString& cdnBase) {
    return QUrl(trimmed(cdnBase) + QStringLiteral("/client/") + platform() + QStringLiteral("/version.json"));
}

QUrl ReleaseLocation::installerUrl(const QString& cdnBase, const Version& version) {
    // On Linux a version whose text is 1.2.0 gives the path
    // /client/linux/1.2.0/zelvodisk_1.2.0_installer.deb after the base.
    return QUrl(trimmed(cdnBase) + QStringLiteral("/client/") + platform() + QLatin1Char('/') +
                version.text() + QLatin1Char('/') + installerFileName(version));
}

QString ReleaseLocation::installerFileName(const Version& version) {
    return QStringLiteral("zelvodisk_") + version.text() + QStringLiteral("_installer.") + installerKind();
}

QUrl ReleaseLocation::downloadCentreUrl(const QString& websiteBase) {
    return QUrl(trimmed(websiteBase) + QStringLiteral("/downloadCenter"));
}

} // namespace zelvo
