#pragma once

#include "update/InstallerLauncher.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace zelvo {

// Where the update comes from and what it does at the end. Every empty field takes the client's
// own value (withDefaults()); tests fill in a dev server's addresses and a launcher of their own,
// so that nothing is ever installed for real.
struct UpdateOptions {
    QString releaseCdn;                       // ServiceConfig::releaseCdn()
    QString website;                          // ServiceConfig::website()
    QString currentVersion;                   // the client's own version, build::kVersion
    QString installerFolder;                  // InstallerFolder::defaultPath()
    InstallerLauncher::Launch launch;         // InstallerLauncher::launch
    std::function<void()> exitClient;         // QCoreApplication::exit(0)
    std::function<bool(const QUrl&)> openUrl; // QDesktopServices::openUrl

    UpdateOptions withDefaults() const;
};

} // namespace zelvo
