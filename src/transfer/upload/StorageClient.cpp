/*
 * Runs HTTP exchanges as coroutines that return the answer or throw how the exchange failed. get()
 * and postForm() use the client's own network manager and end in finish(). putFileRange() goes
 * through Sending, created by the first upload, which gives the exchange an id and a PendingPut
 * and sends it by PlainPut or by a Sender with a network manager on a second thread. The result is
 * posted back to the thread of m_results, where deliver() stores it and resumes the waiting
 * coroutine. Each way yields an Outcome, which checked() turns into a response or an exception.
 */
#include "transfer/upload/StorageClient.h"

#include "transfer/upload/FileRangeDevice.h"
#include "transfer/upload/PlainPut.h"

#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

#include <coroutine>
#include <functional>
#include <map>

namespace zelvo {

namespace {

// What one exchange ended with, in a form that can cross threads.
struct Outcome {
    HttpResponse response;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    // The local file could not be read. Kept apart from error because checked() reports it as a
    // LocalReadError and not as a network failure.
    bool unreadable = false;
};

Outcome outcomeOf(QNetworkReply* reply) {
    Outcome out;
    // Without an answer the attribute is an invalid QVariant and toInt() gives 0, which checked()
    // takes as no answer.
    out.response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen()) // an aborted reply is closed and has nothing to read
        out.response.body = reply->readAll();
    out.response.url = reply->url();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.response.headers.append({name, value});
    out.error = reply->error();
    out.errorString = reply->errorString();
    return out;
}

// The answer, or the TransportError that stands for how the exchange failed.
HttpResponse checked(Outcome out, const std::shared_ptr<CancelToken>& cancel) {
    // Comes first because an abort and a time-out can end in the same Qt error, and only the token
    // tells them apart. A cancel also wins over an answer that arrived complete.
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    // Ahead of the status test: such an outcome has status 0 too and would pass for a connection
    // failure.
    if (out.unreadable)
        throw LocalReadError();
    const auto error = out.error;
    // Qt reports HTTP error statuses as errors as well, from ContentAccessDenied (201) upwards;
    // the lower ones concern the connection or a proxy. A 404 comes with error 203, passes this
    // test and is thrown below as HttpStatus with its response attached.
    if (out.response.status == 0 || (error != QNetworkReply::NoError && error >= QNetworkReply::ConnectionRefusedError &&
                                      error < QNetworkReply::ContentAccessDenied)) {
        // Qt's transfer time-out aborts the reply, which can leave OperationCanceledError. A
        // cancel by token was dealt with above, so what remains counts as a time-out.
        const auto kind = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                              ? TransportError::Kind::ReceiveTimeout
                              : TransportError::Kind::Connection;
        throw TransportError(kind, out.errorString);
    }
    const int status = out.response.status;
    if (status < 200 || status > 299)
        throw TransportError(TransportError::Kind::HttpStatus, QStringLiteral("HTTP %1").arg(status),
                             std::move(out.response));
    return std::move(out.response);
}

// Lives on the sending thread: owns the network manager there and the exchanges in flight.
class Sender : public QObject {
public:
    using Done = std::function<void(Outcome)>;

    void start(quint64 id, QNetworkRequest request, QString path, qint64 start, qint64 length, Done done) {
        auto body = std::make_unique<FileRangeDevice>(path, start, length);
        if (!body->open(QIODevice::ReadOnly)) {
            // No request is made for an unreadable range. done then runs inside this call,
            // otherwise from the reply's finished signal.
            Outcome out;
            out.unreadable = true;
            done(std::move(out));
            return;
        }
        // Created here because start() runs on the sending thread, and the manager belongs to the
        // thread that creates it.
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkReply* reply = m_network->put(request, body.get());
        // The device must live as long as the reply reads from it.
        body.release()->setParent(reply);
        m_replies.insert(id, reply);
        connect(reply, &QNetworkReply::finished, this, [this, id, reply, done = std::move(done)] {
            m_replies.remove(id);
            // This runs inside the reply's own signal, so the reply is deleted later and can still
            // be read on the next line.
            reply->deleteLater();
            done(outcomeOf(reply));
        });
    }

    void abort(quint64 id) {
        // Null when the exchange has finished or never got a reply. Aborting a running one emits
        // finished, so done is still called.
        if (QNetworkReply* reply = m_replies.value(id))
            reply->abort();
    }

private:
    QNetworkAccessManager* m_network = nullptr;
    QHash<quint64, QNetworkReply*> m_replies;
};

// An exchange on the sending thread that a coroutine on the UI thread waits for.
struct PendingPut {
    std::optional<Outcome> outcome;
    std::coroutine_handle<> waiter;
};

// If the outcome is already there the coroutine goes on without suspending; otherwise deliver()
// resumes the stored handle. The outcome is moved out, so it can be awaited once.
struct PendingAwaiter {
    std::shared_ptr<PendingPut> pending;
    bool await_ready() const noexcept { return pending->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    Outcome await_resume() { return std::move(*pending->outcome); }
};

} // namespace

class StorageClient::Sending {
public:
    explicit Sending(bool direct) : m_direct(direct) {}

    ~Sending() {
        m_plain.clear(); // cancels them; their answers are no longer delivered
        if (m_sender) {
            // The thread must be over before m_results is destroyed, since a Sender's done posts
            // to it. Its finished signal deletes the Sender, and with it the manager.
            m_thread.quit();
            m_thread.wait();
        }
        // Exchanges still in flight ended with this: their waiters learn it as an abort, as they
        // would from a network manager that goes away with replies open.
        const auto open = std::exchange(m_pending, {});
        // Loops over a list taken out of m_pending, because deliver() resumes a coroutine on the
        // spot and that may run further code.
        for (const auto& pending : open) {
            Outcome out;
            out.error = QNetworkReply::OperationCanceledError;
            out.errorString = QStringLiteral("Operation canceled");
            deliver(pending, std::move(out));
        }
    }

    std::shared_ptr<PendingPut> start(QNetworkRequest request, QString path, qint64 start, qint64 length,
                                      std::chrono::milliseconds timeout, quint64& id) {
        id = ++m_lastId;
        auto pending = std::make_shared<PendingPut>();
        // Registered before sending starts. The result finds its waiter with take(id), which also
        // keeps it from being delivered twice.
        m_pending.insert(id, pending);
        // An address PlainPut does not support, such as https, goes through QtNetwork even in
        // direct mode. Only PlainPut is given the time-out here; the request already carries it
        // for QtNetwork.
        if (m_direct && PlainPut::supports(request.url()))
            startPlain(id, request, std::move(path), start, length, timeout);
        else
            startQueued(id, std::move(request), std::move(path), start, length);
        return pending;
    }

    // Lives on the UI thread as long as this does.
    QObject* context() { return &m_results; }

    void abort(quint64 id) {
        // An id not found here is with the Sender or already done. The queued abort runs after the
        // queued start of the same id, so it cannot overtake it, and the Sender ignores an id it
        // no longer holds.
        if (const auto plain = m_plain.find(id); plain != m_plain.end())
            plain->second->cancel();
        else if (m_sender)
            QMetaObject::invokeMethod(m_sender, [sender = m_sender, id] { sender->abort(id); }, Qt::QueuedConnection);
    }

private:
    void startPlain(quint64 id, const QNetworkRequest& request, QString path, qint64 start, qint64 length,
                    std::chrono::milliseconds timeout) {
        PlainPut::Request put;
        put.url = request.url();
        for (const QByteArray& name : request.rawHeaderList())
            put.headers.append({name, request.rawHeader(name)});
        put.path = std::move(path);
        put.start = start;
        put.length = length;
        put.timeout = timeout;
        auto& slot = m_plain[id];
        slot = std::make_unique<PlainPut>();
        slot->start(std::move(put), &m_results, [this, id](PlainPut::Result result) {
            // Destroys the PlainPut whose callback is running. The captures stay valid because
            // State::finish moved the callback into a local variable before calling it.
            m_plain.erase(id);
            if (const auto pending = m_pending.take(id))
                deliver(pending, outcomeOf(std::move(result)));
        });
    }

    void startQueued(quint64 id, QNetworkRequest request, QString path, qint64 start, qint64 length) {
        if (!m_sender) {
            m_thread.setObjectName(QStringLiteral("upload-sending"));
            // Created without a parent, since an object that has one cannot be moved to another
            // thread.
            m_sender = new Sender;
            m_sender->moveToThread(&m_thread);
            QObject::connect(&m_thread, &QThread::finished, m_sender, &QObject::deleteLater);
            m_thread.start();
        }
        // The answer comes back to the UI thread through m_results, which drops it when this is
        // gone before it arrives.
        Sender::Done done = [this, id](Outcome out) {
            QMetaObject::invokeMethod(
                &m_results,
                [this, id, out = std::move(out)]() mutable {
                    if (const auto pending = m_pending.take(id))
                        deliver(pending, std::move(out));
                },
                Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(
            m_sender,
            [sender = m_sender, id, request = std::move(request), path = std::move(path), start, length,
             done = std::move(done)]() mutable { sender->start(id, request, path, start, length, std::move(done)); },
            Qt::QueuedConnection);
    }

    // Picks Qt errors that make checked() judge both ways of sending alike: Timeout and Cancelled
    // end as ReceiveTimeout unless the token was cancelled, Connection and Protocol as a
    // connection failure, their status being 0.
    static Outcome outcomeOf(PlainPut::Result result) {
        Outcome out;
        out.response = std::move(result.response);
        out.errorString = result.error;
        switch (result.failure) {
        case PlainPut::Failure::None:
            break;
        case PlainPut::Failure::Unreadable:
            out.unreadable = true;
            break;
        case PlainPut::Failure::Timeout:
            out.error = QNetworkReply::TimeoutError;
            break;
        case PlainPut::Failure::Cancelled:
            out.error = QNetworkReply::OperationCanceledError;
            break;
        case PlainPut::Failure::Connection:
            out.error = QNetworkReply::RemoteHostClosedError;
            break;
        case PlainPut::Failure::Protocol:
            out.error = QNetworkReply::ProtocolFailure;
            break;
        }
        return out;
    }

    static void deliver(const std::shared_ptr<PendingPut>& pending, Outcome out) {
        // Stored before the resume, because await_resume() reads it as soon as the coroutine
        // wakes. The resume comes last, since the coroutine may go on to destroy the client.
        pending->outcome = std::move(out);
        if (auto waiter = std::exchange(pending->waiter, {}))
            waiter.resume();
    }

    const bool m_direct;
    QThread m_thread;
    Sender* m_sender = nullptr; // started by the first send that goes through QtNetwork
    std::map<quint64, std::unique_ptr<PlainPut>> m_plain;
    QObject m_results;
    QHash<quint64, std::shared_ptr<PendingPut>> m_pending;
    quint64 m_lastId = 0;
};

StorageClient::StorageClient(HttpHeaders defaultHeaders, std::chrono::milliseconds timeout, BodyPath bodyPath)
    : m_defaultHeaders(std::move(defaultHeaders)), m_timeout(timeout), m_bodyPath(bodyPath) {
}

// Defined here, where Sending is a complete type, as deleting it requires.
StorageClient::~StorageClient() = default;

HttpHeaders StorageClient::formDefaults() {
    return {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
}

QNetworkRequest StorageClient::request(const QUrl& url, const HttpHeaders& headers) const {
    QNetworkRequest req(url);
    // One time-out for every silence: connecting, sending and waiting for the answer.
    req.setTransferTimeout(int(m_timeout.count()));
    // A redirect is not followed: a 307 reaches checked() and is thrown as HttpStatus. PlainPut
    // follows none either, so both ways agree.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    HttpHeaders all = m_defaultHeaders;
    for (const auto& [name, value] : headers)
        setHeader(all, name, value);
    for (const auto& [name, value] : all)
        req.setRawHeader(name, value);
    return req;
}

QCoro::Task<HttpResponse> StorageClient::get(QUrl url, HttpHeaders headers, std::shared_ptr<CancelToken> cancel) {
    // A token that is already cancelled has sent its signal, and a connection made now would miss
    // it.
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    QNetworkReply* reply = m_network.get(request(url, headers));
    QCoro::Task<HttpResponse> finished = finish(reply, std::move(cancel));
    HttpResponse response = co_await std::move(finished);
    co_return response;
}

QCoro::Task<HttpResponse> StorageClient::postForm(QUrl url, QUrlQuery form, HttpHeaders headers,
                                                  std::shared_ptr<CancelToken> cancel) {
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    // Set over whatever the caller passed, since the body is a form in any case. A field a with
    // the value "b c" is sent as a=b%20c.
    setHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
    const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8();
    QNetworkReply* reply = m_network.post(request(url, headers), body);
    QCoro::Task<HttpResponse> finished = finish(reply, std::move(cancel));
    HttpResponse response = co_await std::move(finished);
    co_return response;
}

QCoro::Task<HttpResponse> StorageClient::putFileRange(QUrl url, QString path, qint64 start, qint64 length,
                                                      HttpHeaders headers, std::shared_ptr<CancelToken> cancel) {
    if (cancel && cancel->isCancelled())
        throw TransportError(TransportError::Kind::Cancelled, cancel->reason());
    // Meant for QtNetwork; PlainPut skips this header and writes its own from the length.
    setHeader(headers, "Content-Length", QByteArray::number(length));
    if (!m_sending)
        m_sending = std::make_unique<Sending>(m_bodyPath == BodyPath::Direct);
    quint64 id = 0;
    const std::shared_ptr<PendingPut> pending =
        m_sending->start(request(url, headers), path, start, length, m_timeout, id);
    QMetaObject::Connection abortOnCancel;
    // The context is a member of Sending, so the connection ends with it and the raw pointer is
    // not used afterwards.
    if (cancel)
        abortOnCancel = QObject::connect(cancel.get(), &CancelToken::cancelled, m_sending->context(),
                                         [sending = m_sending.get(), id] { sending->abort(id); });
    PendingAwaiter answer{pending};
    Outcome out = co_await answer;
    // Past the wait only the coroutine's own frame is used, because ~Sending may have resumed it
    // while the client is being destroyed. Without a token the connection is empty and this does
    // nothing.
    QObject::disconnect(abortOnCancel);
    co_return checked(std::move(out), cancel);
}

QCoro::Task<HttpResponse> StorageClient::finish(QNetworkReply* reply, std::shared_ptr<CancelToken> cancel) {
    // The coroutine may resume from within the reply's finished signal, so the reply is deleted
    // later, also when checked() throws.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
        r->deleteLater();
    });
    QMetaObject::Connection abortOnCancel;
    if (cancel)
        abortOnCancel = QObject::connect(cancel.get(), &CancelToken::cancelled, reply, &QNetworkReply::abort);
    if (!reply->isFinished())
        co_await reply;
    QObject::disconnect(abortOnCancel);
    co_return checked(outcomeOf(reply), cancel);
}

} // namespace zelvo
