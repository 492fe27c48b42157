// The client speaks through QNetworkAccessManager: each fault must reach it as a failure of the
// kind the client's error handling expects, not as a success with an odd body.
#include "DevServer.h"
#include "TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace zelvo::dev::test {
namespace {

struct QtAnswer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

QtAnswer postWithQt(const DevServer& server, const QString& path, int transferTimeoutMs = 10000) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(server.origin()) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* reply = manager.post(request, QByteArray(R"({"action":2,"phone":"13912345678"})"));
    EXPECT_TRUE(zelvo::test::waitUntil([reply] { return reply->isFinished(); }, 15000));
    QtAnswer answer{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->isOpen() ? reply->readAll() : QByteArray()};
    delete reply;
    return answer;
}

TEST(DevServerWithQtNetwork, FaultsReachQtAsFailures) {
    DevServerOptions options;
    options.printSmsCodes = false;
    DevServer server(options);
    server.start();

    const QtAnswer normal = postWithQt(server, "/api/base/sendSms");
    EXPECT_EQ(normal.error, QNetworkReply::NoError);
    EXPECT_EQ(normal.status, 200);

    // Qt quietly sends a request again when the connection closes before any answer, so a drop
    // that hits once is invisible to the client; one that stays is a failure.
    server.clearRequests();
    server.injectFault("/base/sendSms", {.dropConnection = true, .times = 1});
    const QtAnswer retried = postWithQt(server, "/api/base/sendSms");
    EXPECT_EQ(retried.error, QNetworkReply::NoError);
    EXPECT_EQ(server.requests().size(), 2u);

    server.clearRequests();
    server.injectFault("/base/sendSms", {.dropConnection = true});
    const QtAnswer dropped = postWithQt(server, "/api/base/sendSms");
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_GE(server.requests().size(), 2u);
    server.clearFaults();

    server.injectFault("/base/sendSms", {.truncateAfter = 8, .times = 1});
    const QtAnswer truncated = postWithQt(server, "/api/base/sendSms");
    EXPECT_NE(truncated.error, QNetworkReply::NoError);

    server.injectFault("/base/sendSms", {.delayMs = 3000, .times = 1});
    const QtAnswer late = postWithQt(server, "/api/base/sendSms", 300);
    EXPECT_EQ(late.error, QNetworkReply::OperationCanceledError);

    server.injectFault("/base/sendSms", {.status = 500, .times = 1});
    const QtAnswer failed = postWithQt(server, "/api/base/sendSms");
    EXPECT_EQ(failed.error, QNetworkReply::InternalServerError);
    EXPECT_EQ(failed.status, 500);
}

} // namespace
} // namespace zelvo::dev::test
