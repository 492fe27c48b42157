#pragma once

#include <QString>

#include <QFuture>

#include <optional>

namespace zelvo {

// The MD5 of a file's content as 32 uppercase hexadecimal digits, the form the release manifest's
// digest is compared in.
class FileDigest {
public:
    // Blocking: reads the whole file. None when it cannot be opened or read to its end.
    static std::optional<QString> md5(const QString& path);
    // The same on a worker thread; the UI thread only awaits the answer. A future rather than a
    // coroutine: g++ 12 may destroy a coroutine's by-value argument twice when the call sits in
    // the co_await expression that awaits it.
    static QFuture<std::optional<QString>> md5InWorker(const QString& path);
};

} // namespace zelvo
