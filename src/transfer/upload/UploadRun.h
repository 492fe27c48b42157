#pragma once

#include "net/CancelToken.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace zelvo {

// Milliseconds on one monotonic clock for every part of the upload engine (address ages, speeds);
// an inline function, so that all of them read the same clock.
inline qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// One attempt to send a record's chunks: its cancel token, its one-time end (with or without an
// error) and whether the commit has begun. Lives on the UI thread.
class UploadRun : public QObject {
    Q_OBJECT
public:
    UploadRun() : token(CancelToken::create()) {
        connect(token.get(), &CancelToken::cancelled, this, &UploadRun::wake);
    }

    // Ends the run once; later calls change nothing.
    void finish(std::optional<QString> failure = std::nullopt) {
        if (finished)
            return;
        finished = true;
        error = std::move(failure);
        emit ended();
        emit wake();
    }

    std::shared_ptr<CancelToken> token;
    bool finished = false;
    std::optional<QString> error;
    bool commitStarted = false;
    int inFlight = 0;
    // The storage host is to be asked which chunks it misses (at the start, after an address
    // expired, after a commit it found incomplete).
    bool fetchWanted = true;
    qint64 lastFetchAt = -1; // monotonic ms
    int commits = 0;
    // Fresh addresses taken per chunk after the host refused one as expired.
    QHash<int, int> addressRefreshes;
    // The host no longer knows the session: the upload is to be opened anew.
    bool sessionGone = false;

signals:
    void ended();
    // Something the scheduler waits for happened: a send ended, the run was cancelled or ended.
    void wake();
};

} // namespace zelvo
