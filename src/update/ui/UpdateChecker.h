#pragma once

#include "update/ui/UpdateOptions.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace zelvo {

// The update check the main window runs once when it comes up. Silent unless the release CDN
// offers a version above the client's own: then it asks "发现新版本：<version>" with the release
// notes, and "立即更新" opens the UpdateDialog over the window.
class UpdateChecker {
public:
    // Makes at most one offer; never throws. Every failure (no answer, a status other than 200, a
    // manifest that does not parse) ends the check without a word to the user.
    static QCoro::Task<> checkForUpdate(QWidget* window, UpdateOptions options = {});
};

} // namespace zelvo
