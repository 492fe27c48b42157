/*
 * Looks up a newer release and, when there is one, asks the user; accepting opens the dialog that
 * fetches and starts the installer. The options are resolved once at the top and captured by the
 * offer, so the check and the dialog use the same addresses and launcher. The window is held
 * weakly throughout, because it can go away during the wait or while the offer is open.
 */
#include "update/ui/UpdateChecker.h"

#include "update/ReleaseCheck.h"
#include "update/ReleaseLocation.h"
#include "update/ui/UpdateDialog.h"
#include "widgets/OverlayLayer.h"

#include <QDebug>
#include <QPointer>

#include <exception>

namespace zelvo {

QCoro::Task<> UpdateChecker::checkForUpdate(QWidget* window, UpdateOptions options) {
    const UpdateOptions resolved = options.withDefaults();
    const QPointer<QWidget> target(window);
    const auto current = Version::parse(resolved.currentVersion);
    if (!current) {
        qWarning().noquote() << "update check skipped: the client's own version does not parse:"
                             << resolved.currentVersion;
        co_return;
    }
    std::optional<ReleaseManifest> release;
    try {
        // Started apart from the co_await: g++ 12 may destroy the arguments of a coroutine called
        // inside a co_await expression twice.
        QCoro::Task<std::optional<ReleaseManifest>> checking =
            ReleaseCheck::newerRelease(resolved.releaseCdn, *current);
        release = co_await std::move(checking);
    } catch (const std::exception& error) {
        qWarning().noquote() << "update check failed:" << error.what();
        co_return;
    }
    // Tested after the wait: the QPointer is null if the window was destroyed while the check ran.
    if (!release || !target)
        co_return;
    const QUrl url = ReleaseLocation::installerUrl(resolved.releaseCdn, release->version);
    const QString fileName = ReleaseLocation::installerFileName(release->version);
    OverlayLayer::confirm(
        release->content,
        [target, url, fileName, digest = release->digest, resolved] {
            if (!target)
                return;
            // Not leaked: the window is its parent, and it deletes itself on close.
            auto* dialog = new UpdateDialog(target, url, fileName, digest, resolved);
            dialog->start();
        },
        QStringLiteral("发现新版本：") + release->version.text(), QStringLiteral("立即更新"));
}

} // namespace zelvo
