/*
 * Completes a set of update options by giving each unset field the client's own value and leaving
 * the others as they are, in a copy. UpdateDialog can therefore resolve options that UpdateChecker
 * already resolved.
 */
#include "update/ui/UpdateOptions.h"

#include "base/BuildConfig.h"
#include "net/ServiceConfig.h"
#include "update/InstallerFolder.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace zelvo {

UpdateOptions UpdateOptions::withDefaults() const {
    UpdateOptions o = *this;
    if (o.releaseCdn.isEmpty())
        o.releaseCdn = ServiceConfig::releaseCdn();
    if (o.website.isEmpty())
        o.website = ServiceConfig::website();
    if (o.currentVersion.isEmpty())
        o.currentVersion = QString::fromLatin1(build::kVersion);
    if (o.installerFolder.isEmpty())
        o.installerFolder = InstallerFolder::defaultPath();
    if (!o.launch)
        o.launch = &InstallerLauncher::launch;
    // exit() only tells the event loop to end, so it returns to the caller first.
    if (!o.exitClient)
        o.exitClient = [] { QCoreApplication::exit(0); };
    if (!o.openUrl)
        o.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return o;
}

} // namespace zelvo
