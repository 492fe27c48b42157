#pragma once

#include <QString>

namespace zelvo {

// Where the download manager reports to the user: the loading overlay and notices. The
// application draws them on the overlay layer; tests record them.
class DownloadFeedback {
public:
    virtual ~DownloadFeedback() = default;
    virtual void showLoading(const QString& text) = 0;
    virtual void dismissLoading() = 0;
    virtual void showNotice(const QString& text) = 0;
    // A notice that stays up for durationMs.
    virtual void showLongNotice(const QString& text, int durationMs) = 0;
};

} // namespace zelvo
