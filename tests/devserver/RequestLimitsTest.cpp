// What the dev server takes from a peer it has not checked: no anonymous sink unless a benchmark
// asks for one, and no body beyond the set limit on the routes that read bodies into memory.
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace zelvo::dev::test {
namespace {

// The tests start servers with chosen options, send bodies of exact sizes and check the status,
// the request log and the files left in the data folder. The option sets here build on
// quietOptions and change just what their test is about. BodyLimitTest lowers the limit to 4096
// bytes so that bodies on both sides of it stay small, while the last test measures the default.
// Most requests go through httplib; reuse of a connection after a refusal is checked on a plain
// socket, where both answers must arrive on one descriptor.
DevServerOptions quietOptions() {
    DevServerOptions options;
    options.printSmsCodes = false;
    return options;
}

// Looks at the data folder's direct entries only, not into subfolders, and matches names that
// begin with sink-.
std::size_t sinkFiles(const DevServer& server) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(server.dataDir()))
        count += entry.path().filename().string().rfind("sink-", 0) == 0 ? 1 : 0;
    return count;
}

TEST(BenchSinkTest, ExistsOnlyWhenTheServerIsStartedForBenchmarks) {
    // 65539 bytes, three past a 64 KiB boundary, so that losing a short last block would show in
    // the count the sink answers with.
    const std::string body(64 * 1024 + 3, 'b');
    {
        DevServer server(quietOptions());
        server.start();
        httplib::Client http("127.0.0.1", server.port());
        const auto answer = http.Put("/bench/sink", body, "application/octet-stream");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(sinkFiles(server), 0u) << "nothing of the body may reach the disk";
    }
    DevServerOptions options = quietOptions();
    options.benchSink = true;
    DevServer server(options);
    server.start();
    httplib::Client http("127.0.0.1", server.port());
    const auto answer = http.Put("/bench/sink", body, "application/octet-stream");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::to_string(body.size()));
    EXPECT_EQ(sinkFiles(server), 1u);
}

// Builds the raw text of a request, with Content-Length taken from the body. Path and body go in
// unescaped. Without the close header an HTTP/1.1 connection stays open for the next request.
std::string post(const std::string& path, const std::string& body, bool close) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// The client is a pointer because it needs the port, which is asked for after start(). It is
// declared after the server and so destroyed before it.
class BodyLimitTest : public ::testing::Test {
protected:
    static constexpr std::size_t kLimit = 4096;
    static DevServerOptions options() {
        DevServerOptions o = quietOptions();
        o.requestBodyLimit = kLimit;
        return o;
    }
    void SetUp() override {
        server.start();
        http = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    }

    DevServer server{options()};
    std::unique_ptr<httplib::Client> http;
};

TEST_F(BodyLimitTest, BodiesOverTheLimitAreRefusedWith413AndAnEnvelope) {
    struct Case {
        const char* what;
        std::string method, path;
        std::size_t size;
        bool chunked;
        int status;
    };
    // The expected 403 for 16384 bytes, four times the limit, shows that the route's own check
    // decided and not the body size.
    const std::string part = "/store/part/0123456789abcdef0123456789abcdef/1?expires=1&signature=x";
    const Case cases[] = {
        {"JSON at the limit", "POST", "/api/base/loginPc", kLimit, false, 400},
        {"JSON one byte over", "POST", "/api/base/loginPc", kLimit + 1, false, 413},
        {"chunked JSON over the limit", "POST", "/api/base/loginPc", 3 * kLimit, true, 413},
        {"form of the storage host", "POST", "/store/initMultiUpload", kLimit + 1, false, 413},
        {"PUT of an unknown path", "PUT", "/api/files/anything", kLimit + 1, false, 413},
        {"PATCH", "PATCH", "/api/files/anything", kLimit + 1, false, 413},
        {"DELETE", "DELETE", "/api/files/anything", kLimit + 1, false, 413},
        // A chunk PUT streams its body to disk: the limit is not its business.
        {"chunk PUT", "PUT", part, 4 * kLimit, false, 403},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        // A run of opening braces is not valid JSON, so a body within the limit is read and then
        // refused with 400. That keeps it distinct from the 413 for size.
        const std::string body(c.size, '{');
        httplib::Result answer{nullptr, httplib::Error::Unknown};
        if (c.chunked) {
            // A provider without a length makes httplib send chunks and no Content-Length, so the
            // size is not announced up front. The offset is what has been written so far: 12288
            // bytes go out as twelve pieces of 1000 and one of 288, and at offset 12000 done()
            // ends the body.
            answer = http->Post(c.path, [&](std::size_t offset, httplib::DataSink& sink) {
                sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
                if (offset + 1000 >= body.size())
                    sink.done();
                return true;
            }, "application/json");
        } else {
            httplib::Request req;
            req.method = c.method;
            req.path = c.path;
            req.body = body;
            req.set_header("Content-Type", "application/json");
            answer = http->send(req);
        }
        ASSERT_TRUE(answer) << c.what << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, c.status) << c.what;
        if (c.status != 413)
            continue;
        // With exceptions off, a body that is not JSON yields a discarded value, which fails the
        // is_object check and gets printed instead of throwing.
        const auto envelope = nlohmann::json::parse(answer->body, nullptr, false);
        ASSERT_TRUE(envelope.is_object()) << c.what << ": " << answer->body;
        EXPECT_EQ(envelope["code"], 413) << c.what;
        EXPECT_EQ(envelope["msg"], "请求内容过大") << c.what;
        // The log shows what was refused, without its bytes.
        const auto logged = server.requests();
        ASSERT_EQ(logged.size(), 1u) << c.what;
        // The log holds the path without its query. For a path with no question mark find gives
        // npos and substr keeps it whole.
        EXPECT_EQ(logged[0].path, c.path.substr(0, c.path.find('?'))) << c.what;
        // Holds for the chunked case too: 12288 is logged although no header announced it.
        EXPECT_EQ(logged[0].bodySize, c.size) << c.what;
        EXPECT_TRUE(logged[0].body.empty()) << c.what;
    }
}

TEST_F(BodyLimitTest, AFaultOfThePathComesBeforeTheLimit) {
    // The fault is used up by one request, so the same 8192-byte body meets 503 first and 413
    // after.
    server.injectFault("/api/base/loginPc", {.status = 503, .times = 1});
    const auto faulted = http->Post("/api/base/loginPc", std::string(2 * kLimit, '{'), "application/json");
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 503);
    const auto refused = http->Post("/api/base/loginPc", std::string(2 * kLimit, '{'), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
}

TEST_F(BodyLimitTest, TheConnectionServesOnAfterARefusedBody) {
    // A body of 64 times the limit, refused; then, on the same connection, a request that is read.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Ends a recv that gets no data for 30 seconds, so a missing answer fails the test and does
    // not hang it.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the server into an error return; otherwise SIGPIPE could end the test process.
    const auto sendAll = [fd](const std::string& data) {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    };
    // One whole answer: the head, then Content-Length bytes.
    std::string buffer;
    // Bytes beyond the current answer stay in the buffer for the next call. On time-out or close
    // the text returned starts with "no answer: ", so the callers' check of the status line fails
    // and prints what had arrived.
    const auto readAnswer = [&]() -> std::string {
        for (;;) {
            const auto headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const auto at = buffer.find("Content-Length: ");
                // A missing header gives npos, which is not below headEnd, so the length is 0; a
                // match inside the body is ignored the same way. 16 is the length of the searched
                // text, and stoul stops at the line end.
                const std::size_t length = at < headEnd ? std::stoul(buffer.substr(at + 16)) : 0;
                if (buffer.size() >= headEnd + 4 + length) {
                    std::string answer = buffer.substr(0, headEnd + 4 + length);
                    buffer.erase(0, answer.size());
                    return answer;
                }
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return "no answer: " + buffer;
            buffer.append(chunk, std::size_t(n));
        }
    };
    // 262144 bytes. Any of them left unread on the connection would be taken for the start of the
    // next request.
    ASSERT_TRUE(sendAll(post("/api/base/loginPc", std::string(64 * kLimit, 'x'), false)));
    const std::string refused = readAnswer();
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
    ASSERT_TRUE(sendAll(post("/api/base/loginPc", "[]", true)));
    const std::string next = readAnswer();
    EXPECT_EQ(next.rfind("HTTP/1.1 400", 0), 0u) << next;
    // An empty array is valid JSON but draws the parameter error, which shows that this body was
    // read.
    EXPECT_NE(next.find("请求参数错误"), std::string::npos) << next;
    ::close(fd);
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].body, "[]");
}

TEST(BodyLimitDefaultTest, IsOneMebibyte) {
    DevServer server(quietOptions());
    server.start();
    httplib::Client http("127.0.0.1", server.port());
    // quietOptions sets no limit, so the default applies: 1048576 bytes are still read, one more
    // is refused.
    const auto at = http.Post("/api/base/loginPc", std::string(1024 * 1024, '{'), "application/json");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->status, 400) << "read, and found no JSON object";
    const auto over = http.Post("/api/base/loginPc", std::string(1024 * 1024 + 1, '{'), "application/json");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
}

} // namespace
} // namespace zelvo::dev::test
