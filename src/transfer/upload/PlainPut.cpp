/*
 * Sends a byte range of a file as the body of one HTTP PUT over a raw POSIX socket, on a detached
 * thread, and hands the result to a QObject's thread. start() makes a fresh State and a thread
 * that runs an Exchange: check the file, build the head, connect, send, read the answer. Owner and
 * thread share the State; its mutex guards the context and the callback, and its pipe carries a
 * cancel to the poll the exchange waits in. A step that fails throws Failed, which run() turns
 * into a Result. Without POSIX sockets, start() only reports a failure.
 */
#include "transfer/upload/PlainPut.h"

#include "platform/ThreadPriority.h"

#include <QFile>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/sendfile.h>
#endif
#endif

namespace zelvo {

// Shared by the owner and the exchange's thread, which may outlive the owner by the moment it
// takes to notice a cancel.
struct PlainPut::State {
    // Guards context and done, which release() clears while the exchange's thread may be in
    // finish(). The pipe needs no lock: it is opened before the thread starts and closed when the
    // last holder of the State lets go.
    std::mutex mutex;
    QObject* context = nullptr;       // cleared when the owner goes
    std::function<void(Result)> done; // cleared with it
    int wake[2] = {-1, -1};           // written to cancel; read end polled beside the socket

    ~State() {
#if defined(Q_OS_UNIX)
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
#endif
    }

    // Hands the result to `done` on the context's thread. `done` stays here until then, so that an
    // owner that goes (or starts again) in between still keeps it from being called.
    static void finish(const std::shared_ptr<State>& state, Result result) {
        // Held while posting: release() takes the same mutex, so the owner cannot get past it and
        // destroy the context while invokeMethod still uses it.
        std::lock_guard lock(state->mutex);
        if (!state->context || !state->done)
            return;
        QMetaObject::invokeMethod(
            state->context,
            [state, result = std::move(result)]() mutable {
                std::function<void(Result)> done;
                {
                    // The callback is taken out under the lock but called outside it, so that it
                    // may destroy the owner or start again; both lock this mutex in release().
                    std::lock_guard lock(state->mutex);
                    done = std::exchange(state->done, {});
                }
                if (done)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
        // Marks the result as posted, so a second finish() would return early. done stays, for the
        // queued call to take or for release() to clear.
        state->context = nullptr;
    }
};

#if defined(Q_OS_UNIX)

namespace {

using Clock = std::chrono::steady_clock;

// Data that still lacks the line end it needs is refused once it passes kMaxHead; kMaxBody bounds
// the body of an answer, not the file being sent.
constexpr qint64 kMaxHead = 64 * 1024;
constexpr qint64 kMaxBody = 8 * 1024 * 1024;
// The most one sendfile call sends: the kernel copies it without a chance to give the core to the
// UI thread, so one call stays well under a frame.
constexpr qint64 kSendStep = 256 * 1024;

struct Failed {
    PlainPut::Failure failure;
    QString error;
};

// Ends the exchange from any depth. Callers rely on it not returning: the code after a call
// assumes that the check before it passed.
[[noreturn]] void fail(PlainPut::Failure failure, QString error) {
    throw Failed{failure, std::move(error)};
}

QString errnoText(const char* what, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(::strerror(error)));
}

// Sole owner of a descriptor, -1 meaning none. The file and the socket close with the Exchange,
// whichever step it ended in.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The exchange itself, run on its own thread with blocking steps bounded by poll.
class Exchange {
public:
    // The wake descriptor is borrowed: the State owns the pipe, and the thread's own pointer to
    // the State keeps it open while this runs.
    Exchange(PlainPut::Request request, int wake) : m_request(std::move(request)), m_wake(wake) {}

    PlainPut::Result run() {
        PlainPut::Result result;
        result.response.url = m_request.url;
        try {
            // The file and the head are checked before connecting, so a missing file or a bad
            // header causes no traffic. The answer is read even when sending stopped early: a
            // server may refuse an upload, say with 413, and close before it took the whole body.
            openFile();
            const QByteArray request = head();
            connectToHost();
            const bool whole = sendAll(request) && sendBody();
            readAnswer(result.response, !whole);
        } catch (const Failed& f) {
            result.failure = f.failure;
            result.error = f.error;
            // An answer can fail halfway, with its status and headers already stored. Clearing
            // them keeps status 0 as the sign that there is none.
            result.response.status = 0;
            result.response.body.clear();
            result.response.headers.clear();
        }
        return result;
    }

private:
    void openFile() {
        m_file.reset(::open(QFile::encodeName(m_request.path).constData(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        // fstat runs only on an open descriptor, and st_size is read only after it succeeded. The
        // range may end exactly where the file does: with 1000 bytes, start 900 and length 100
        // pass, length 101 fails.
        if (m_file.get() < 0 || ::fstat(m_file.get(), &info) != 0 || m_request.start < 0 || m_request.length < 0 ||
            qint64(info.st_size) < m_request.start + m_request.length)
            fail(PlainPut::Failure::Unreadable, QStringLiteral("file range unreadable"));
    }

    // Waits until `fd` is ready for `events`; a silence as long as the time-out, or a cancel, ends
    // the exchange.
    void waitFor(int fd, short events) {
        // The pipe is not drained anywhere, so a cancel written before this call is seen here too.
        pollfd fds[2] = {{fd, events, 0}, {m_wake, POLLIN, 0}};
        // Set anew in each call, which limits silence and not the whole exchange: with 30 s, an
        // upload of ten minutes passes if the socket keeps taking bytes within each 30 s. Inside
        // the loop it stays fixed, so interrupted polls do not stretch it.
        const auto deadline = Clock::now() + m_request.timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                fail(PlainPut::Failure::Timeout, QStringLiteral("timed out"));
            const int n = ::poll(fds, 2, int(std::min<qint64>(left.count(), 1 << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(PlainPut::Failure::Connection, errnoText("poll", errno));
            // Checked first, so a cancel wins over a socket that is ready as well. poll also sets
            // revents for errors and hang-ups; on the socket these count as ready, and the
            // caller's next call on it finds out what happened.
            if (fds[1].revents)
                fail(PlainPut::Failure::Cancelled, QStringLiteral("cancelled"));
            if (fds[0].revents)
                return;
        }
    }

    void connectToHost() {
        const QByteArray host = m_request.url.host(QUrl::FullyEncoded).toUtf8();
        const QByteArray port = QByteArray::number(m_request.url.port(80));
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0)
            fail(PlainPut::Failure::Connection, QString::fromLocal8Bit(::gai_strerror(rc)));
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
        QString lastError = QStringLiteral("no address");
        for (const addrinfo* a = found; a; a = a->ai_next) {
            // Closes the socket of the address tried before. The new one is nonblocking, which
            // later steps rely on: a send or recv that cannot go on returns EAGAIN, and the
            // waiting is done in waitFor(), where time-out and cancel are seen.
            m_socket.reset(::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (m_socket.get() < 0) {
                lastError = errnoText("socket", errno);
                continue;
            }
            if (::connect(m_socket.get(), a->ai_addr, a->ai_addrlen) == 0)
                return;
            if (errno != EINPROGRESS) {
                lastError = errnoText("connect", errno);
                continue;
            }
            // The connect goes on in the background, and the socket turns writable once it is
            // decided either way; SO_ERROR tells which. A refused address leads to the next one,
            // while a time-out or cancel throws and ends the whole attempt.
            waitFor(m_socket.get(), POLLOUT);
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                return;
            lastError = errnoText("connect", error);
        }
        m_socket.reset();
        fail(PlainPut::Failure::Connection, lastError);
    }

    // Builds the request line and headers; path /a with query b=1 gives the target /a?b=1. QUrl
    // returns an IPv6 host without its brackets, so a colon in the host means they must be put
    // back. port() is -1 when the URL names none, and Host then leaves it out.
    QByteArray head() const {
        const QUrl& url = m_request.url;
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray authority = url.host(QUrl::FullyEncoded).toUtf8();
        if (authority.contains(':'))
            authority = '[' + authority + ']';
        if (url.port() >= 0)
            authority += ':' + QByteArray::number(url.port());
        // Connection: close asks the server to close after its answer, which is how readAnswer()
        // finds the end of a body that comes without a length.
        QByteArray text = "PUT " + target + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nContent-Length: " + QByteArray::number(m_request.length) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : m_request.headers) {
            const QByteArray lower = name.toLower();
            // Already written above; a second copy, such as the Content-Length that StorageClient
            // sets, could contradict the first.
            if (lower == "host" || lower == "content-length" || lower == "connection")
                continue;
            // A line break would start a header or a request of its own.
            if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
                fail(PlainPut::Failure::Protocol, QStringLiteral("header with a line break"));
            text += name + ": " + value + "\r\n";
        }
        return text + "\r\n";
    }

    // False when the peer closed before taking the whole request (it may have answered already).
    bool sendAll(const QByteArray& bytes) {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE. A send
            // may take only part of the bytes, hence the loop.
            const ssize_t n = ::send(m_socket.get(), bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitFor(m_socket.get(), POLLOUT);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                return false;
            } else {
                fail(PlainPut::Failure::Connection, errnoText("send", errno));
            }
        }
        return true;
    }

    bool sendBody() {
        // Both loops share left and offset, so when sendfile cannot serve this file, the second
        // loop goes on from the byte reached. sendfile moves offset itself; pread does not, so
        // that loop adds to it.
        qint64 left = m_request.length;
        off_t offset = off_t(m_request.start);
#if defined(Q_OS_LINUX)
        while (left > 0) {
            const ssize_t n = ::sendfile(m_socket.get(), m_file.get(), &offset, size_t(std::min<qint64>(left, kSendStep)));
            if (n > 0) {
                left -= n;
            } else if (n == 0) {
                // openFile() found enough bytes, so an end here means the file was cut since.
                fail(PlainPut::Failure::Unreadable, QStringLiteral("file shorter than the range"));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(m_socket.get(), POLLOUT);
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EPIPE || errno == ECONNRESET) {
                discardSigpipe();
                return false;
            } else if (errno == EINVAL || errno == ENOSYS) {
                break; // a file system that cannot: read and send below
            } else {
                fail(PlainPut::Failure::Unreadable, errnoText("sendfile", errno));
            }
        }
#endif
        QByteArray buffer(qMin<qint64>(left, 256 * 1024), Qt::Uninitialized);
        while (left > 0) {
            const ssize_t n = ::pread(m_file.get(), buffer.data(), size_t(std::min<qint64>(left, buffer.size())), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(PlainPut::Failure::Unreadable, QStringLiteral("file shorter than the range"));
            // Wraps the buffer without copying it, which holds because sendAll() is done with the
            // bytes before the next pread overwrites them.
            if (!sendAll(QByteArray::fromRawData(buffer.constData(), qsizetype(n))))
                return false;
            offset += n;
            left -= n;
        }
        return true;
    }

    // sendfile has no MSG_NOSIGNAL: SIGPIPE is blocked on this thread, and the one a closed peer
    // raised is taken off it here so that it never reaches the process.
    static void discardSigpipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // With a zero time-out sigtimedwait returns at once when nothing is pending, which ends
        // the loop. It can collect the signal only because start() blocked it on this thread.
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }

    // Appends what arrives; false at the end of the stream.
    bool receive(QByteArray& into) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                into.append(buffer, qsizetype(n));
                return true;
            }
            if (n == 0)
                return false;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                waitFor(m_socket.get(), POLLIN);
            else if (errno != EINTR)
                fail(PlainPut::Failure::Connection, errnoText("recv", errno));
        }
    }

    // Reads the head, then a body whose end is given by the status, the chunked coding,
    // Content-Length or the close of the connection, tried in that order. The read that completes
    // the head may bring part of the body along, so the body steps begin with what data still
    // holds.
    void readAnswer(HttpResponse& response, bool peerClosed) {
        QByteArray data;
        qsizetype headEnd = -1;
        for (;;) {
            while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
                if (data.size() > kMaxHead)
                    fail(PlainPut::Failure::Protocol, QStringLiteral("answer head too long"));
                if (!receive(data))
                    fail(PlainPut::Failure::Connection,
                         peerClosed ? QStringLiteral("connection closed while sending")
                                    : QStringLiteral("connection closed before an answer"));
            }
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // takes off. After the cut below, data begins with the body, or with the next head if
            // this answer was interim.
            const QList<QByteArray> lines = data.left(headEnd).split('\n');
            data.remove(0, headEnd + 4);
            response.status = statusOf(lines.front());
            // An interim answer (100 Continue): the final one follows.
            if (response.status < 200)
                continue;
            for (qsizetype i = 1; i < lines.size(); ++i)
                addHeader(response.headers, lines[i].trimmed());
            break;
        }
        const QByteArray encoding = findHeader(response.headers, "Transfer-Encoding").value_or(QByteArray()).toLower();
        const auto length = findHeader(response.headers, "Content-Length");
        // These statuses have no body whatever the headers say; waiting for the Content-Length of
        // a 304 would end in a failure.
        if (response.status == 204 || response.status == 304) {
            data.clear();
        } else if (encoding.contains("chunked")) {
            data = unchunked(std::move(data));
        } else if (length) {
            bool ok = false;
            const qint64 want = length->trimmed().toLongLong(&ok);
            if (!ok || want < 0 || want > kMaxBody)
                fail(PlainPut::Failure::Protocol, QStringLiteral("bad Content-Length"));
            while (data.size() < want)
                if (!receive(data))
                    fail(PlainPut::Failure::Connection, QStringLiteral("answer cut off"));
            data.truncate(qsizetype(want));
        } else {
            while (receive(data))
                if (data.size() > kMaxBody)
                    fail(PlainPut::Failure::Protocol, QStringLiteral("answer too long"));
        }
        response.body = std::move(data);
    }

    static int statusOf(const QByteArray& line) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        // "HTTP/1.1 200 OK" gives 200. For a line of another form toInt() does not run and ok
        // stays false, so it fails like a number outside 100 to 999.
        const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/1.") ? parts[1].toInt(&ok) : 0;
        if (!ok || status < 100 || status > 999)
            fail(PlainPut::Failure::Protocol, QStringLiteral("not an HTTP answer"));
        return status;
    }

    // Repeated headers are joined as QtNetwork joins them.
    static void addHeader(HttpHeaders& headers, const QByteArray& line) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (auto& [existing, joined] : headers) {
            if (existing.compare(name, Qt::CaseInsensitive) == 0) {
                // Two Vary lines with a and b become "a, b". Cookies are parted by a line break,
                // since a comma can occur inside one.
                joined += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
                return;
            }
        }
        headers.append({name, value});
    }

    // Strips the chunk framing, receiving more as needed. For a line "5;x=1" followed by "hello",
    // the part before the semicolon is read as hexadecimal 5; the line goes with its two end
    // bytes, 5 + 2 bytes are awaited, "hello" is kept and the line end after it dropped. A size of
    // 0 ends the body.
    QByteArray unchunked(QByteArray data) {
        QByteArray body;
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = data.indexOf("\r\n")) < 0)
                if (data.size() > kMaxHead || !receive(data))
                    fail(PlainPut::Failure::Protocol, QStringLiteral("bad chunked answer"));
            bool ok = false;
            const qint64 size = data.left(lineEnd).split(';').front().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || body.size() + size > kMaxBody)
                fail(PlainPut::Failure::Protocol, QStringLiteral("bad chunked answer"));
            data.remove(0, lineEnd + 2);
            if (size == 0)
                return body; // trailers, if any, are not needed
            while (data.size() < size + 2)
                if (!receive(data))
                    fail(PlainPut::Failure::Connection, QStringLiteral("answer cut off"));
            body.append(data.constData(), qsizetype(size));
            data.remove(0, qsizetype(size + 2));
        }
    }

    PlainPut::Request m_request;
    const int m_wake;
    Fd m_file;
    Fd m_socket;
};

} // namespace

// The exchange writes to the bare socket without TLS, so https is turned down and the caller must
// send it another way.
bool PlainPut::supports(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

void PlainPut::start(Request request, QObject* context, std::function<void(Result)> done) {
    release();
    // New for each start: the thread of an earlier exchange keeps its own State, emptied by
    // release(), and cannot deliver into this one.
    m_state = std::make_shared<State>();
    m_state->context = context;
    m_state->done = std::move(done);
    if (::pipe2(m_state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Result result;
        result.failure = Failure::Connection;
        result.error = errnoText("pipe", errno);
        // Goes through finish() so that done runs later from the event loop, not inside start().
        State::finish(m_state, std::move(result));
        return;
    }
    std::thread([state = m_state, request = std::move(request)]() mutable {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Must come before the first sendfile, as discardSigpipe() depends on it. The mask applies
        // to this thread alone.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Sending is work behind the UI: where the two want the same core, the UI comes first.
        platform::lowerCurrentThreadPriority();
        Exchange exchange(std::move(request), state->wake[0]);
        State::finish(state, exchange.run());
    }).detach();
}

void PlainPut::cancel() {
    if (!m_state)
        return;
    const char byte = 1;
    // Nonblocking: a full pipe already holds a cancel.
    [[maybe_unused]] const auto written = ::write(m_state->wake[1], &byte, 1);
}

#else

bool PlainPut::supports(const QUrl&) {
    return false;
}

void PlainPut::start(Request, QObject* context, std::function<void(Result)> done) {
    release();
    m_state = std::make_shared<State>();
    m_state->context = context;
    m_state->done = std::move(done);
    Result result;
    result.failure = Failure::Connection;
    result.error = QStringLiteral("not supported");
    State::finish(m_state, std::move(result));
}

void PlainPut::cancel() {}

#endif

PlainPut::~PlainPut() {
    release();
}

void PlainPut::release() {
    if (!m_state)
        return;
    {
        // Emptied before the cancel: a result already queued finds done gone, and one still to
        // come finds no context. Nothing waits for the thread, which holds its own pointer to the
        // State.
        std::lock_guard lock(m_state->mutex);
        m_state->context = nullptr;
        m_state->done = {};
    }
    cancel();
}

} // namespace zelvo
