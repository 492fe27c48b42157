// The dev server as a peer under load: many connections held open at once, answers sent without
// waiting for the client's delayed ACK, and memory that does not grow with what clients send.
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace zelvo::dev::test {
namespace {

using Clock = std::chrono::steady_clock;

DevServerOptions loadTestOptions() {
    DevServerOptions options;
    options.printSmsCodes = false;
    return options;
}

// A TCP connection to the server that the test drives byte by byte.
class RawConnection {
public:
    explicit RawConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& bytes) const {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything received until `until` appears, the server closes, or the time-out passes.
    std::string receive(const std::string& until, int timeoutMs) const {
        std::string received;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received.find(until) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            received.append(buf, std::size_t(n));
        }
        return received;
    }
    int localPort() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

private:
    int m_fd;
    bool m_connected = false;
};

// The server's end of a connection, found among this process's sockets (the server runs in it).
int serverSideSocket(int serverPort, int clientPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (*end != '\0')
            continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLen = sizeof local;
        socklen_t peerLen = sizeof peer;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            ::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
            local.sin_family != AF_INET)
            continue;
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort)
            return int(fd);
    }
    return -1;
}

// The backlog of the TCP socket listening on the loopback port, as the kernel reports it to
// sock_diag (for a listening socket the write queue field carries the backlog); -1 when not found.
int listenBacklog(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10; // TCP_LISTEN
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int backlog = -1;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) > 0) {
        alignas(nlmsghdr) char buffer[16384];
        for (bool done = false; !done;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            int left = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(diag->id.idiag_sport) == port)
                    backlog = int(diag->idiag_wqueue);
            }
        }
    }
    ::close(fd);
    return backlog;
}

class DevServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    DevServer server{loadTestOptions()};
};

// Without TCP_NODELAY every answer on a reused connection waits for the client's delayed ACK.
TEST_F(DevServerLoadTest, AcceptedConnectionsSendWithoutDelay) {
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("POST /api/user/getUserInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 0\r\n\r\n"));
    const std::string answer = connection.receive("\r\n\r\n", 5000);
    ASSERT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;

    // Still open (keep-alive): the server's end of it is one of this process's sockets.
    const int fd = serverSideSocket(server.port(), connection.localPort());
    ASSERT_GE(fd, 0);
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);
}

// httplib listens with a backlog of 5: a burst of clients connecting at once finds it full.
TEST_F(DevServerLoadTest, ListensWithABacklogForBurstsOfClients) {
    EXPECT_GE(listenBacklog(server.port()), 128);
}

// Slow clients (here: a request header that stops half-way) each hold a connection; they must
// not take every worker, or nobody else gets an answer until they time out.
TEST_F(DevServerLoadTest, HundredSlowConnectionsLeaveRoomForAFreshRequest) {
    constexpr int kSlow = 100;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(slow.back()->connected()) << "connection " << i;
        ASSERT_TRUE(slow.back()->send("POST /api/base/sendSms HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sl"));
    }
    // Let the server take up every one of them before the fresh request arrives.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    httplib::Client fresh("127.0.0.1", server.port());
    fresh.set_connection_timeout(std::chrono::seconds(1));
    fresh.set_read_timeout(std::chrono::seconds(2));
    const auto started = Clock::now();
    const auto answer = fresh.Post("/api/user/getUserInfo", "", "application/json");
    const auto took = Clock::now() - started;
    ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 401);
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();

    // The slow ones were held, not dropped: finishing a header still gets its answer.
    for (int i : {0, kSlow / 2, kSlow - 1}) {
        ASSERT_TRUE(slow[std::size_t(i)]->send("ow: 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"));
        const std::string reply = slow[std::size_t(i)]->receive("\r\n\r\n", 5000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "connection " << i << ": " << reply;
    }
}

// zelvo-devserver as a process of its own, so that its resident memory is the server's alone.
class ServerProcess {
public:
    ServerProcess() {
        char dir[] = "/tmp/zelvo-devserver-load-XXXXXX";
        if (!mkdtemp(dir))
            return;
        m_dir = dir;
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // Under AddressSanitizer freed blocks wait in a quarantine of 256 MiB by default; keep
            // it small so that what stays resident is what the server itself keeps.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=4";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            execl(ZELVO_DEVSERVER_EXE, ZELVO_DEVSERVER_EXE, "--port", "0", "--data", dir, nullptr);
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        std::string output;
        const std::regex serving("serving http://127\\.0\\.0\\.1:(\\d+)/api");
        std::smatch match;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!std::regex_search(output, match, serving)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_out, POLLIN, 0};
            char buf[512];
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                return;
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return;
            output.append(buf, std::size_t(n));
        }
        m_port = std::stoi(match[1]);
    }
    ~ServerProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return m_port; }
    // VmRSS of /proc/<pid>/status in KiB; -1 when it cannot be read.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::strtol(line.c_str() + 6, nullptr, 10);
        return -1;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
};

// Whatever clients send, the server keeps only a bounded part of it: 1,000 unauthenticated
// bodies of 256 KiB (250 MiB in all) leave its resident memory about where it was.
TEST(DevServerMemory, StaysBoundedAfterAThousandLargeBodies) {
    ServerProcess process;
    ASSERT_GT(process.port(), 0) << "zelvo-devserver did not start";
    httplib::Client client("127.0.0.1", process.port());
    client.set_read_timeout(std::chrono::seconds(30));
    const std::string body(256 * 1024, 'x');
    // A first round warms up what the server allocates once (threads, allocator caches).
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(client.Post("/api/base/loginPc", body, "application/json"));
    const long before = process.residentKiB();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; ++i) {
        const auto answer = client.Post("/api/base/loginPc", body, "application/json");
        ASSERT_TRUE(answer) << "request " << i;
        ASSERT_EQ(answer->status, 400) << "request " << i;
    }
    const long after = process.residentKiB();
    EXPECT_LT(after - before, 48 * 1024) << "resident memory " << before / 1024 << " MiB before, "
                                         << after / 1024 << " MiB after 250 MiB of bodies";
}

} // namespace
} // namespace zelvo::dev::test
