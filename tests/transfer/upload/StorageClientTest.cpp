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

// Chunk bodies go out on the client's sending thread; these tests hold it to what a caller on the
// UI thread relies on: an answer or an error always comes back, and nothing is read past the range.
class StorageClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        m_server = startDevServer();
        m_path = m_temp.filePath(QStringLiteral("body.bin"));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3 * 1024 * 1024 + 17, 'z'));
    }

    QUrl url(const char* path) const { return QUrl(QString::fromStdString(m_server->origin()) + QLatin1String(path)); }

    QTemporaryDir m_temp;
    std::unique_ptr<dev::DevServer> m_server;
    QString m_path;
};

TEST_F(StorageClientTest, SendsExactlyTheRangeAndReturnsTheAnswer) {
    StorageClient client;
    // The sink answers with the number of bytes it received.
    struct Case {
        qint64 start, length;
    } cases[] = {{0, 3 * 1024 * 1024 + 17}, {1024 * 1024 + 5, 16 * 1024 + 1}, {3 * 1024 * 1024 + 17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const HttpResponse answer = await(client.putFileRange(url("/bench/sink"), m_path, c.start, c.length, {}));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, QByteArray::number(c.length));
    }
}

TEST_F(StorageClientTest, ARangeBeyondTheFileIsALocalReadError) {
    StorageClient client;
    const qint64 size = QFile(m_path).size();
    EXPECT_THROW(await(client.putFileRange(url("/bench/sink"), m_path, size - 10, 11, {})), LocalReadError);
    EXPECT_THROW(await(client.putFileRange(url("/bench/sink"), m_path + QStringLiteral(".gone"), 0, 1, {})),
                 LocalReadError);
    EXPECT_TRUE(m_server->requests().empty()) << "nothing is sent for an unreadable range";
}

TEST_F(StorageClientTest, CancellingOrDestroyingEndsASendThatWaits) {
    m_server->injectFault("/store/part/slow", {.delayMs = 30000});
    {
        StorageClient client;
        auto token = CancelToken::create();
        QTimer::singleShot(200, token.get(), [token] { token->cancel(QStringLiteral("stop")); });
        try {
            await(client.putFileRange(url("/store/part/slow"), m_path, 0, 4096, {}, token), 10000);
            ADD_FAILURE() << "a cancelled send must not succeed";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportError::Kind::Cancelled);
        }
    }
    {
        // The owner goes away with a send in flight: its waiter hears of it instead of hanging.
        auto client = std::make_unique<StorageClient>();
        QTimer::singleShot(200, [&client] { client.reset(); });
        EXPECT_THROW(await(client->putFileRange(url("/store/part/slow"), m_path, 0, 4096, {}), 10000),
                     TransportError);
    }
    m_server->clearFaults();
}

} // namespace
} // namespace zelvo::test
