#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace zelvo {

enum class ResultType { done, error };

struct OpenResult {
    ResultType type = ResultType::error;
    QString message;

    QString toString() const;
};

// Shows a local folder in the system file manager through the folder-open plug-in and waits for
// its answer. Without the plug-in the result is an error naming why.
QCoro::Task<OpenResult> openFolder(QString path);

} // namespace zelvo
