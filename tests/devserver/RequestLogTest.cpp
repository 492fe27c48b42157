// The request log: what tests of the client read back to see what it sent.
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

namespace zelvo::dev::test {
namespace {

class RequestLogTest : public ::testing::Test {
protected:
    static DevServerOptions quietOptions() {
        DevServerOptions options;
        options.printSmsCodes = false;
        return options;
    }
    void SetUp() override { server.start(); }

    DevServer server{quietOptions()};
    TestClient client{server};
};

TEST_F(RequestLogTest, RecordsMethodPathQueryHeadersAndBody) {
    const std::string body = R"({"action":2,"phone":"13912345678"})";
    client.postRaw("/api/base/sendSms?ver=2.1.0&tag=a&tag=b", body,
                   {{"Authorization", "Bearer abc"}, {"X-Custom", "值"}});
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log.front();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/base/sendSms");
    EXPECT_EQ(r.queryValue("ver"), "2.1.0");
    EXPECT_EQ(r.query.count("tag"), 2u);
    EXPECT_FALSE(r.queryValue("missing"));
    EXPECT_EQ(r.header("authorization"), "Bearer abc");
    EXPECT_EQ(r.header("X-CUSTOM"), "值");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, body);
    // Only what the client sent: no addresses that the HTTP library adds on its own.
    EXPECT_FALSE(r.header("REMOTE_ADDR"));
    EXPECT_FALSE(r.header("LOCAL_PORT"));
}

TEST_F(RequestLogTest, KeepsArrivalOrderAndUnknownPaths) {
    client.getUserInfo(std::nullopt);
    client.postRaw("/api/no/such/route", "{}");
    httplib::Client get("127.0.0.1", server.port());
    const auto answer = get.Get("/api/base/sendSms");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/api/user/getUserInfo");
    EXPECT_EQ(log[0].body, "");
    EXPECT_EQ(log[1].path, "/api/no/such/route");
    EXPECT_EQ(log[2].method, "GET");

    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
    client.getUserInfo(std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A ring: the newest requests stay, in order, with their bodies cut to the limit but their
// sizes kept, however many requests come and however large their bodies are.
TEST(RequestLogRing, KeepsTheNewestRequestsWithBodiesCut) {
    DevServerOptions options;
    options.printSmsCodes = false;
    options.requestLogCapacity = 8;
    options.loggedBodyLimit = 16;
    DevServer server(options);
    server.start();
    const TestClient client(server);
    for (int i = 0; i < 20; ++i)
        client.postRaw("/api/no/such/route?n=" + std::to_string(i), std::string(100 + i, char('a' + i)));

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 8u);
    for (std::size_t k = 0; k < log.size(); ++k) {
        const int n = 12 + int(k);
        EXPECT_EQ(log[k].queryValue("n"), std::to_string(n));
        EXPECT_EQ(log[k].body, std::string(16, char('a' + n)));
        EXPECT_EQ(log[k].bodySize, std::size_t(100 + n));
    }
    // A body under the limit is kept whole.
    client.postRaw("/api/no/such/route", "{}");
    EXPECT_EQ(server.requests().back().body, "{}");
    EXPECT_EQ(server.requests().size(), 8u);
}

TEST_F(RequestLogTest, UnknownRouteIsA404WithAnEnvelope) {
    const Answer answer = client.postRaw("/api/no/such/route", "{}");
    EXPECT_EQ(answer.status, 404);
    ASSERT_TRUE(answer.body.is_object());
    EXPECT_NE(answer.body["code"], 0);
}

} // namespace
} // namespace zelvo::dev::test
