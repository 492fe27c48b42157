#pragma once

#include "update/Version.h"

#include <QString>
#include <QUrl>

namespace zelvo {

// Where a release lives on the release CDN, and what its installer is called on this platform:
// "/client/<platform>/version.json" and "/client/<platform>/<V>/zelvodisk_<V>_installer.<kind>".
// The version text can only hold [0-9A-Za-z.+-] (Version::parse refuses anything else), so the
// file name made from it never holds a separator.
class ReleaseLocation {
public:
    static QString platform();      // "linux", "windows"
    static QString installerKind(); // "deb", "exe"

    static QUrl manifestUrl(const QString& cdnBase);
    static QUrl installerUrl(const QString& cdnBase, const Version& version);
    static QString installerFileName(const Version& version);
    // The website's download centre: base + "/downloadCenter".
    static QUrl downloadCentreUrl(const QString& websiteBase);
};

} // namespace zelvo
