#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zelvo {

// The digests an upload is announced and checked with.
struct ChunkHashResult {
    QString fileMd5;             // whole file, 32 lowercase hex digits
    qint64 chunkSize = 0;
    int totalChunks = 0;
    QMap<int, QString> chunkMd5s; // chunk index -> 32 uppercase hex digits
    QString sliceMd5;            // MD5 of the chunk digests joined by "\n", lowercase
};

class FileHashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace filehash {

// Reads the file once, in blocks of the chunk size, and computes the whole-file digest and each
// chunk's digest side by side on two threads, so that hashing takes about as long as one pass of
// a single digest. `progress` gets the fraction read whenever the whole percent changes. Blocking:
// call it off the UI thread. Throws FileHashError (with a text for the user) when the file cannot
// be read, and when `cancel` is set.
ChunkHashResult hashFile(const QString& path, const std::function<void(double)>& progress = {},
                         const std::atomic<bool>* cancel = nullptr);

// The sliceMd5 rule on its own (0 chunks: the MD5 of the empty text).
QString sliceMd5Of(const QMap<int, QString>& chunkMd5s);

// Runs hashFile on a worker thread of its own; progress arrives on the calling (UI) thread.
// The UI thread only receives messages: it never waits on the file. Setting `cancel` ends the job
// within one block read, with FileHashError.
QCoro::Task<ChunkHashResult> hashInWorker(QString path, std::function<void(double)> progress,
                                          std::shared_ptr<std::atomic<bool>> cancel = {});

// Hashing jobs of hashInWorker whose thread has not yet returned.
int runningJobs();

} // namespace filehash

} // namespace zelvo
