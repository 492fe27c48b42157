// Fault injection of the dev server: every kind of fault as a client sees it on the wire.
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zelvo::dev::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Each test has its own server, so faults, codes and the request log start empty. A test sets a
// fault on the server object directly and then looks at the result through the HTTP client, or
// through a raw exchange where the exact bytes matter.
class FaultInjectionTest : public ::testing::Test {
protected:
    static DevServerOptions quietOptions() {
        DevServerOptions options;
        options.printSmsCodes = false;
        return options;
    }
    void SetUp() override { server.start(); }

    Answer sendSms() const { return client.sendSms("13912345678", 2); }

    // Builds the same request as sendSms by hand for rawExchange. Content-Length is counted from
    // the body, and Connection: close asks the server to end the connection after its answer.
    static std::string rawPost(const std::string& path) {
        const std::string body = R"({"action":2,"phone":"13912345678"})";
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // Declared first because client is built from it.
    DevServer server{quietOptions()};
    TestClient client{server};
};

TEST_F(FaultInjectionTest, StatusFaultAnswersWithAnEnvelope) {
    // Fields left out keep their defaults. Without times the fault stays in force until
    // clearFaults.
    server.injectFault("/base/sendSms", {.status = 500});
    const Answer answer = sendSms();
    ASSERT_TRUE(answer.transportOk);
    EXPECT_EQ(answer.status, 500);
    ASSERT_TRUE(answer.body.is_object()) << answer.rawBody;
    EXPECT_EQ(answer.body["code"], 500);
    EXPECT_TRUE(answer.body["msg"].is_string());
    EXPECT_FALSE(server.lastSmsCode("13912345678")) << "a faulted request must not reach its handler";
    // Until cleared.
    EXPECT_EQ(sendSms().status, 500);
    server.clearFaults();
    EXPECT_EQ(sendSms().status, 200);
    EXPECT_TRUE(server.lastSmsCode("13912345678"));
}

TEST_F(FaultInjectionTest, FaultsAreKeyedByApiPathOrFullPath) {
    // One fault is named by its full path and the other without the /api prefix; both must hit.
    server.injectFault("/api/base/sendSms", {.status = 503, .times = 1});
    server.injectFault("/auth/refresh", {.status = 502, .times = 1});
    EXPECT_EQ(client.getUserInfo(std::nullopt).status, 401) << "other paths are untouched";
    EXPECT_EQ(sendSms().status, 503);
    EXPECT_EQ(client.refresh("x").status, 502);
}

TEST_F(FaultInjectionTest, TimesLimitsHowOftenAFaultHits) {
    // The count goes down with each request hit, so the third request gets the normal answer.
    server.injectFault("/base/sendSms", {.status = 401, .times = 2});
    EXPECT_EQ(sendSms().status, 401);
    EXPECT_EQ(sendSms().status, 401);
    EXPECT_EQ(sendSms().status, 200);
    EXPECT_EQ(sendSms().status, 200);
}

TEST_F(FaultInjectionTest, RawBodyReplacesTheAnswer) {
    struct Case {
        const char* name;
        DevServer::Fault fault;
        int status;
    };
    // A body without a status is sent with 200; with a status, both are used.
    const Case cases[] = {
        {"not JSON", {.body = "<html>gateway</html>"}, 200},
        {"envelope with token only in data", {.body = R"({"code":0,"msg":"","data":{"token":"t"}})"}, 200},
        {"status and body", {.status = 418, .body = "teapot"}, 418},
    };
    for (const Case& c : cases) {
        // Nothing is cleared between the cases, so a new fault must replace the one already set
        // for the path.
        server.injectFault("/auth/refresh", c.fault);
        const Answer answer = client.refresh("whatever");
        ASSERT_TRUE(answer.transportOk) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.rawBody, *c.fault.body) << c.name;
    }
}

TEST_F(FaultInjectionTest, DelayLetsAClientTimeOut) {
    // The delay of 1500 ms is far above the client's limit of 300 ms, and the bound of 1400 ms
    // below tells the two apart. The Read error shows that the connection was made and only the
    // answer was missing.
    server.injectFault("/base/sendSms", {.delayMs = 1500, .times = 1});
    const auto started = Clock::now();
    const Answer answer =
        client.post("/api/base/sendSms", {{"action", 2}, {"phone", "13912345678"}}, {}, 300);
    EXPECT_FALSE(answer.transportOk);
    EXPECT_EQ(answer.error, httplib::Error::Read);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1400))
        << "the client gave up, not the server";

    // A patient client gets the normal answer after the delay.
    server.injectFault("/base/sendSms", {.delayMs = 400, .times = 1});
    const auto again = Clock::now();
    const Answer late = sendSms();
    EXPECT_GE(Clock::now() - again, std::chrono::milliseconds(400));
    ASSERT_TRUE(late.transportOk);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body["code"], 0);
}

TEST_F(FaultInjectionTest, DropClosesTheConnectionWithoutAnAnswer) {
    // Two hits: one for the raw exchange, which proves that no byte is sent, and one for the
    // ordinary client. The request at the end is the third and gets through.
    server.injectFault("/base/sendSms", {.dropConnection = true, .times = 2});
    const RawExchange raw = rawExchange(server.port(), rawPost("/api/base/sendSms"));
    EXPECT_TRUE(raw.closedByServer);
    EXPECT_EQ(raw.received, "") << "not a single byte of an answer";

    const Answer answer = sendSms();
    EXPECT_FALSE(answer.transportOk);
    EXPECT_NE(answer.error, httplib::Error::Success);
    EXPECT_FALSE(server.lastSmsCode("13912345678"));
    EXPECT_EQ(server.requests().size(), 2u) << "dropped requests are logged";

    // The server itself is unharmed.
    EXPECT_EQ(sendSms().status, 200);
}

TEST_F(FaultInjectionTest, DelayedDrop) {
    server.injectFault("/base/sendSms", {.delayMs = 300, .dropConnection = true, .times = 1});
    const auto started = Clock::now();
    const RawExchange raw = rawExchange(server.port(), rawPost("/api/base/sendSms"));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_TRUE(raw.closedByServer);
    EXPECT_EQ(raw.received, "");
}

TEST_F(FaultInjectionTest, TruncatedBodyEndsTheConnectionMidAnswer) {
    // The full length is announced but only ten bytes of the body are sent, so a client can tell
    // that the answer is incomplete.
    server.injectFault("/base/sendSms", {.truncateAfter = 10, .times = 1});
    const RawExchange raw = rawExchange(server.port(), rawPost("/api/base/sendSms"));
    EXPECT_TRUE(raw.closedByServer);
    const auto headerEnd = raw.received.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << raw.received;
    const std::string head = raw.received.substr(0, headerEnd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    const auto typeAt = head.find("Content-Type: ");
    ASSERT_NE(typeAt, std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type: ", typeAt + 1), std::string::npos) << "one Content-Type only";
    const auto lengthAt = head.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << head;
    // 16 is the length of "Content-Length: ", and stoul stops at the line end after the digits.
    const std::size_t announced = std::stoul(head.substr(lengthAt + 16));
    EXPECT_GT(announced, 10u);
    // The 4 takes off the blank line \r\n\r\n that separates head and body, leaving the body bytes
    // alone.
    EXPECT_EQ(raw.received.size() - headerEnd - 4, 10u);
    // The handler ran: the truncation hits the normal answer.
    EXPECT_TRUE(server.lastSmsCode("13912345678"));

    // The ordinary client must report the short body as a failed transfer and not hand it on as an
    // answer.
    server.injectFault("/base/sendSms", {.truncateAfter = 5, .times = 1});
    const Answer answer = sendSms();
    EXPECT_FALSE(answer.transportOk);
}

TEST_F(FaultInjectionTest, StopDoesNotWaitForADelayedRequest) {
    server.injectFault("/base/sendSms", {.delayMs = 20000});
    std::thread caller([this] { sendSms(); });
    // Waits up to 500 * 10 ms = 5 seconds for the request to be logged. Stopping earlier would
    // test a server with nothing in progress.
    for (int i = 0; i < 500 && server.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool arrived = !server.requests().empty();
    const auto started = Clock::now();
    server.stop();
    const auto stopping = Clock::now() - started;
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // program.
    caller.join();
    EXPECT_TRUE(arrived);
    EXPECT_LT(stopping, std::chrono::seconds(5));
}

TEST_F(FaultInjectionTest, ConcurrentRequestsAreServedWhileOneIsDelayed) {
    ASSERT_TRUE(server.createUser("13912345678", "password1"));
    const Answer login = client.login("13912345678", "password1");
    const std::string token = login.body["data"]["token"];
    // times = 1 leaves the delay to the one slow request.
    server.injectFault("/base/sendSms", {.delayMs = 1000, .times = 1});
    std::thread slow([this] { sendSms(); });
    std::vector<std::thread> callers;
    // Atomic because six threads add to it at once.
    std::atomic<int> served{0};
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (client.getUserInfo(token).status == 200)
                    ++served;
        });
    for (auto& c : callers)
        c.join();
    slow.join();
    EXPECT_EQ(served.load(), 30);
    // The 2 are the login and the slow sendSms. createUser is a direct call and not a request, and
    // the six threads with five calls each make up the 30.
    EXPECT_EQ(server.requests().size(), 2u + 30u);
}

} // namespace
} // namespace zelvo::dev::test
