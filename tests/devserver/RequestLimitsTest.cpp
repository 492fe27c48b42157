// What the dev server takes from a peer it has not checked: no anonymous sink unless a benchmark
// asks for one, and no body beyond the set limit on the routes that read bodies into memory.
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvo::dev::test {
namespace {

DevServerOptions quietOptions() {
    DevServerOptions options;
    options.printSmsCodes = false;
    return options;
}

std::size_t sinkFiles(const DevServer& server) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(server.dataDir()))
        count += entry.path().filename().string().rfind("sink-", 0) == 0 ? 1 : 0;
    return count;
}

TEST(BenchSinkTest, ExistsOnlyWhenTheServerIsStartedForBenchmarks) {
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

} // namespace
} // namespace zelvo::dev::test
