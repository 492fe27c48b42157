#pragma once

#include "net/HttpTypes.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvo {

// One PUT of a file range to a plain-HTTP address, over a connection and on a thread of its own.
// The body goes from the page cache to the socket inside the kernel (sendfile on Linux): QtNetwork
// copies a body through two threads' event loops 16-32 KiB at a time, and on a two-core machine that
// copying took most of the CPU the receiving side needed.
class PlainPut {
public:
    enum class Failure { None, Connection, Timeout, Cancelled, Unreadable, Protocol };

    struct Request {
        QUrl url;
        HttpHeaders headers; // besides Host, Content-Length and Connection, which this sets
        QString path;
        qint64 start = 0;
        qint64 length = 0;
        std::chrono::milliseconds timeout{30000}; // the longest silence in any direction
    };

    struct Result {
        HttpResponse response; // status 0 unless an answer was read
        Failure failure = Failure::None;
        QString error;
    };

    // Whether an address can be sent to so: plain http, on a system with POSIX sockets.
    static bool supports(const QUrl& url);

    PlainPut() = default;
    // Cancels the exchange if it still runs; `done` is not called after this.
    ~PlainPut();
    PlainPut(const PlainPut&) = delete;
    PlainPut& operator=(const PlainPut&) = delete;

    // Starts the exchange (ending one this still runs, without its `done`). `done` is called
    // once, on the thread of `context`, unless this or `context` is gone by then.
    void start(Request request, QObject* context, std::function<void(Result)> done);
    // Ends the exchange as soon as it can; `done` then reports Failure::Cancelled.
    void cancel();

    struct State;

private:
    // Cancels the running exchange and forgets its `done`.
    void release();

    std::shared_ptr<State> m_state;
};

} // namespace zelvo
