/*
 * Drives PlainPut against a local TCP server and checks both what it sends and how it reads the
 * reply. The fixture's put() starts one exchange and waits until the callback has stored a result,
 * while ScriptedServer collects the request and replies with fixed bytes, well formed or not. Both
 * ends run on the event loop, so the waits have to process events. One test withholds events on
 * purpose, to keep a finished result undelivered.
 */
#include "TestSupport.h"
#include "transfer/upload/PlainPut.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

// Takes one request (its head and Content-Length bytes of body), answers with the scripted bytes
// and closes: the answers a storage host or a proxy in front of it may give, byte for byte.
class ScriptedServer {
public:
    explicit ScriptedServer(QByteArray answer) : m_answer(std::move(answer)) {
        // No port is given, so the system picks a free one; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request can arrive in several pieces, so the bytes add up over the signals
                // until head and body are complete. The buffer and m_answered belong to the
                // server, not the connection, so each exchange needs a server of its own.
                m_received += socket->readAll();
                const qsizetype end = m_received.indexOf("\r\n\r\n");
                if (end < 0 || m_answered)
                    return;
                const qsizetype lengthAt = m_received.indexOf("Content-Length: ");
                // 16 is the length of "Content-Length: "; the value runs from there to the end of
                // its line.
                const qint64 length =
                    m_received.mid(lengthAt + 16, m_received.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
                // The 4 covers the blank line that ends the head. Answering before the whole body
                // is in would leave received() short for the tests that compare it.
                if (m_received.size() < end + 4 + length)
                    return;
                m_answered = true;
                socket->write(m_answer);
                // Closes only after the pending bytes are written. The "until close" answer needs
                // this close to mark the end of its body, and an empty answer consists of nothing
                // else.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url(const QString& path) const {
        // The path goes in last: an escape in it such as %2B would be taken for a place marker by
        // a later arg().
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    const QByteArray& received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_received;
    bool m_answered = false;
};

class PlainPutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        m_path = m_temp.filePath(QStringLiteral("body.bin"));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each byte differs, so the bytes sent show which offset they were read from.
        file.write("0123456789abcdef");
    }

    PlainPut::Result put(PlainPut::Request request) {
        QObject context;
        std::optional<PlainPut::Result> result;
        // Declared after the result and the context, so it is destroyed first and cannot write to
        // a result that is gone.
        PlainPut put;
        put.start(std::move(request), &context, [&](PlainPut::Result r) { result = std::move(r); });
        // Waits longer than the 5 seconds request() allows, so that a timeout in the exchange can
        // still arrive as a result.
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10000));
        return result.value_or(PlainPut::Result{});
    }

    PlainPut::Request request(const QUrl& url) const {
        PlainPut::Request r;
        r.url = url;
        r.path = m_path;
        r.start = 4;
        r.length = 6;
        r.timeout = std::chrono::seconds(5);
        return r;
    }

    QTemporaryDir m_temp;
    QString m_path;
};

TEST_F(PlainPutTest, ReadsTheAnswersAStorageHostMayGive) {
    using Failure = PlainPut::Failure;
    // A complete answer counts as Failure::None whatever its status, so 403 keeps its body. A
    // failure leaves status 0 and an empty body even if part of the answer came, as in "cut off"
    // with 3 of 10 bytes. The chunked case joins "abc" and "de" and ignores the extension ";x=y".
    struct Case {
        const char* name;
        QByteArray answer;
        Failure failure;
        int status;
        QByteArray body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Failure::None, 200, "ok"},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         Failure::None, 201, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
         Failure::None, 200, "abcde"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", Failure::None, 200, "all of it"},
        {"error status", "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\nexpired", Failure::None, 403, "expired"},
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Failure::Connection, 0, ""},
        {"chunk cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", Failure::Connection, 0, ""},
        {"no answer", "", Failure::Connection, 0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", Failure::Protocol, 0, ""},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", Failure::Protocol, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer);
        const PlainPut::Result result = put(request(server.url(QStringLiteral("/part/1?sig=a%2Bb"))));
        EXPECT_EQ(result.failure, c.failure) << qPrintable(result.error);
        EXPECT_EQ(result.response.status, c.status);
        EXPECT_EQ(result.response.body, c.body);
    }
}

TEST_F(PlainPutTest, SendsTheRangeWithItsHeadersAndJoinsRepeatedAnswerHeaders) {
    ScriptedServer server("HTTP/1.1 200 OK\r\nX-Part: 1\r\nx-part: 2\r\nContent-Length: 0\r\n\r\n");
    PlainPut::Request r = request(server.url(QStringLiteral("/part/7?expires=1&signature=a%2Fb")));
    r.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", "999"}};
    const PlainPut::Result result = put(r);
    ASSERT_EQ(result.failure, PlainPut::Failure::None) << qPrintable(result.error);
    // The two headers differ in case, yet count as one name; their values are joined in the order
    // received.
    EXPECT_EQ(result.response.header("X-Part"), QByteArray("1, 2"));
    const QByteArray& sent = server.received();
    EXPECT_TRUE(sent.startsWith("PUT /part/7?expires=1&signature=a%2Fb HTTP/1.1\r\n")) << sent.constData();
    EXPECT_TRUE(sent.contains("\r\nContent-Type: application/octet-stream\r\n"));
    EXPECT_EQ(sent.count("Content-Length"), 1) << "the caller's own length is not sent beside the real one";
    EXPECT_TRUE(sent.contains("\r\nContent-Length: 6\r\n"));
    // Start 4 and length 6 select "456789" from the sixteen bytes of the file, and nothing follows
    // them.
    EXPECT_TRUE(sent.endsWith("\r\n\r\n456789"));
}

TEST_F(PlainPutTest, AHeaderWithALineBreakIsNeverSent) {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    PlainPut::Request r = request(server.url(QStringLiteral("/part/1")));
    r.headers = {{"X-Name", "a\r\nX-Injected: 1"}};
    const PlainPut::Result result = put(r);
    EXPECT_EQ(result.failure, PlainPut::Failure::Protocol);
    // Gives bytes that were sent after all the time to reach the server; without it the check
    // below could pass too early.
    waitForEvents(100);
    EXPECT_TRUE(server.received().isEmpty());
}

// An exchange that has ended but whose result has not been delivered yet: the owner goes (or starts
// again) first, and the old result never reaches its callback.
TEST_F(PlainPutTest, AnEndedExchangeDoesNotCallBackOnceItsOwnerGoesOrStartsAgain) {
    // Listening and closing again yields a port number with no listener, so a connection to it is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nobody = QUrl(QStringLiteral("http://127.0.0.1:%1/part/1").arg(closed.serverPort()));
    closed.close();

    // Outlives both PlainPut objects, so a missing callback is due to their destruction or restart
    // and not to a lost context.
    QObject context;
    int destroyedCalls = 0;
    {
        PlainPut put;
        put.start(request(nobody), &context, [&](PlainPut::Result) { ++destroyedCalls; });
        // Refused at once; the result waits in the event queue while no events are processed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::vector<PlainPut::Failure> restartedCalls;
    PlainPut put;
    put.start(request(nobody), &context, [&](PlainPut::Result r) { restartedCalls.push_back(r.failure); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The first exchange has ended by now with its result still queued; this start has to discard
    // it.
    put.start(request(nobody), &context, [&](PlainPut::Result r) { restartedCalls.push_back(r.failure); });
    ASSERT_TRUE(waitUntil([&] { return !restartedCalls.empty(); }, 10000));
    // The wait above ends at the first callback, so events run on a little to catch a second one.
    waitForEvents(100);
    EXPECT_EQ(destroyedCalls, 0);
    // Both exchanges would report Connection, so it is the single entry that shows the old result
    // was dropped.
    EXPECT_EQ(restartedCalls, std::vector<PlainPut::Failure>{PlainPut::Failure::Connection});
}

TEST_F(PlainPutTest, OnlyPlainHttpAddressesAreTaken) {
    EXPECT_TRUE(PlainPut::supports(QUrl(QStringLiteral("http://127.0.0.1:8080/part/1"))));
    EXPECT_TRUE(PlainPut::supports(QUrl(QStringLiteral("HTTP://store.example/part/1"))));
    EXPECT_FALSE(PlainPut::supports(QUrl(QStringLiteral("https://store.example/part/1"))));
    // A relative address has no scheme at all and is refused like https.
    EXPECT_FALSE(PlainPut::supports(QUrl(QStringLiteral("/part/1"))));
}

} // namespace
} // namespace zelvo::test
