#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zelvo {

// The MD5 of a file's content as 32 uppercase hexadecimal digits, the form the release manifest's
// digest is compared in.
class FileDigest {
public:
    // Blocking: reads the whole file. None when it cannot be opened or read to its end.
    static std::optional<QString> md5(const QString& path);
    // The same on a worker thread; the UI thread only waits for the answer.
    static QCoro::Task<std::optional<QString>> md5InWorker(QString path);
};

} // namespace zelvo
