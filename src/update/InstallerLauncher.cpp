/*
 * Starts one program for the given path and reports only whether that start worked, not how the
 * program ended.
 */
#include "update/InstallerLauncher.h"

#include <QProcess>
#include <QStringList>

namespace zelvo {

std::optional<QString> InstallerLauncher::launch(const QString& path) {
    QProcess process;
    const QString opener = qEnvironmentVariable(kOpenerVariable).trimmed();
    // A variable holding only spaces counts as unset.
    if (!opener.isEmpty()) {
        process.setProgram(opener);
        process.setArguments({path});
    } else {
#ifdef Q_OS_WIN
        process.setProgram(path);
#else
        process.setProgram(QStringLiteral("xdg-open"));
        process.setArguments({path});
#endif
    }
    // The started program outlives this local QProcess.
    if (process.startDetached())
        return std::nullopt;
    return process.errorString();
}

} // namespace zelvo
