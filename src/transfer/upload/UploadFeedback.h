#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace zelvo {

// What preparation needs from the page that started it: the loading overlay, the page notice and
// the system pickers. The page implements it; tests record the calls.
class UploadFeedback {
public:
    virtual ~UploadFeedback() = default;

    virtual void showLoading(const QString& text) = 0;
    virtual void hideLoading() = 0;
    virtual void notice(const QString& text) = 0;
    // The chosen folder, or an empty text when none was chosen. May throw.
    virtual QCoro::Task<QString> pickFolder() = 0;
    // The chosen files (several, any type), or none. May throw.
    virtual QCoro::Task<QStringList> pickFiles() = 0;
};

} // namespace zelvo
