#include "DevServer.h"
#include "DevServerSetup.h"

#include "TestSupport.h"
#include "net/CancelToken.h"
#include "transfer/upload/StorageClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace zelvo::test {
namespace {

// Chunk bodies go out off the UI thread, on either path; these tests hold both to what a caller on
// the UI thread relies on: an answer or an error always comes back, and nothing is read past the range.
class StorageClientTest : public ::testing::TestWithParam<StorageClient::BodyPath> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        dev::DevServerOptions options;
        options.benchSink = true; // a target that answers with the number of bytes it received
        m_server = startDevServer(options);
        m_path = m_temp.filePath(QStringLiteral("body.bin"));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3 * 1024 * 1024 + 17, 'z'));
    }

    QUrl url(const char* path) const { return QUrl(QString::fromStdString(m_server->origin()) + QLatin1String(path)); }
    std::unique_ptr<StorageClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return std::make_unique<StorageClient>(HttpHeaders{}, timeout, GetParam());
    }

    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    QString m_path;
};

TEST_P(StorageClientTest, SendsExactlyTheRangeAndReturnsTheAnswer) {
    const auto client = this->client();
    // The sink answers with the number of bytes it received.
    struct Case {
        qint64 start, length;
    } cases[] = {{0, 3 * 1024 * 1024 + 17}, {1024 * 1024 + 5, 16 * 1024 + 1}, {3 * 1024 * 1024 + 17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const HttpResponse answer = await(client->putFileRange(url("/bench/sink"), m_path, c.start, c.length, {}));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, QByteArray::number(c.length));
    }
}

TEST_P(StorageClientTest, ARangeBeyondTheFileIsALocalReadError) {
    const auto client = this->client();
    const qint64 size = QFile(m_path).size();
    EXPECT_THROW(await(client->putFileRange(url("/bench/sink"), m_path, size - 10, 11, {})), LocalReadError);
    EXPECT_THROW(await(client->putFileRange(url("/bench/sink"), m_path + QStringLiteral(".gone"), 0, 1, {})),
                 LocalReadError);
    EXPECT_TRUE(m_server->requests().empty()) << "nothing is sent for an unreadable range";
}

TEST_P(StorageClientTest, CancellingOrDestroyingEndsASendThatWaits) {
    m_server->injectFault("/store/part/slow", {.delayMs = 30000});
    {
        const auto client = this->client();
        auto token = CancelToken::create();
        QTimer::singleShot(200, token.get(), [token] { token->cancel(QStringLiteral("stop")); });
        try {
            await(client->putFileRange(url("/store/part/slow"), m_path, 0, 4096, {}, token), 10000);
            ADD_FAILURE() << "a cancelled send must not succeed";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportError::Kind::Cancelled);
        }
    }
    {
        // The owner goes away with a send in flight: its waiter hears of it instead of hanging.
        auto client = this->client();
        QTimer::singleShot(200, [&client] { client.reset(); });
        EXPECT_THROW(await(client->putFileRange(url("/store/part/slow"), m_path, 0, 4096, {}), 10000),
                     TransportError);
    }
    m_server->clearFaults();
}

// Every way the storage host can fail a send ends in the error the upload engine counts as a
// failed attempt, the answer kept where there is one. The body is large enough that the server
// answers before it has read it all.
TEST_P(StorageClientTest, FailuresBecomeTransportErrors) {
    using Kind = TransportError::Kind;
    struct Case {
        const char* name;
        dev::DevServer::Fault fault;
        Kind kind;
        int status;
    } cases[] = {
        {"refused", {.status = 403, .body = std::string("denied")}, Kind::HttpStatus, 403},
        {"dropped", {.dropConnection = true}, Kind::Connection, 0},
        {"cut off", {.status = 200, .body = std::string("0123456789"), .truncateAfter = 3}, Kind::Connection, 0},
        {"silent", {.delayMs = 3000}, Kind::ReceiveTimeout, 0},
    };
    const auto client = this->client(std::chrono::milliseconds(800));
    const qint64 length = QFile(m_path).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->injectFault("/store/part/failing", c.fault);
        try {
            await(client->putFileRange(url("/store/part/failing"), m_path, 0, length, {}));
            ADD_FAILURE() << "a failed send must not succeed";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            if (c.status)
                EXPECT_EQ(e.response() ? e.response()->status : 0, c.status);
        }
        m_server->clearFaults();
    }
    // Nobody listening.
    QUrl closed = url("/bench/sink");
    m_server->stop();
    EXPECT_THROW(await(client->putFileRange(closed, m_path, 0, 10, {})), TransportError);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, StorageClientTest,
                         ::testing::Values(StorageClient::BodyPath::Direct, StorageClient::BodyPath::QtNetwork),
                         [](const auto& info) {
                             return info.param == StorageClient::BodyPath::Direct ? "Direct" : "QtNetwork";
                         });

} // namespace
} // namespace zelvo::test
