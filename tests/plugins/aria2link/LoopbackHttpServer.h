#pragma once

// A small HTTP server on 127.0.0.1 for the aria2 bridge's tests and benchmark. It serves generated
// content with Range support:
//   /data/<bytes>           at full speed
//   /slow/<bytes>           16 KiB every 20 ms (about 800 KB/s), for pause, resume and remove
//   anything else           404
// The content of byte i is patternByte(i), so a downloaded file can be checked without a copy.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace aria2link::test {

inline std::uint8_t patternByte(std::uint64_t i) {
    return std::uint8_t((i * 131u + (i >> 12)) & 0xffu);
}

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        m_server.Get(R"(/(data|slow)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const bool slow = req.matches[1] == "slow";
            const std::size_t size = std::stoull(req.matches[2]);
            res.set_content_provider(
                size, "application/octet-stream",
                [this, slow](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return provide(offset, length, sink, slow);
                });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~LoopbackHttpServer() {
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    bool provide(std::size_t offset, std::size_t length, httplib::DataSink& sink, bool slow) {
        constexpr std::size_t kChunk = 16 * 1024;
        char buffer[kChunk];
        const std::size_t n = length < kChunk ? length : kChunk;
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = char(patternByte(offset + i));
        if (slow) {
            for (int waited = 0; waited < 20 && !m_stopping; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !m_stopping && sink.write(buffer, n);
    }

    httplib::Server m_server;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace aria2link::test
