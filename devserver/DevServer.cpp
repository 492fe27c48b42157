#include "DevServer.h"

#include "AccountRoutes.h"
#include "Accounts.h"
#include "Console.h"
#include "Crypto.h"
#include "Database.h"
#include "DemoAccount.h"
#include "FaultTable.h"
#include "FileRoutes.h"
#include "FileStore.h"
#include "Http.h"
#include "ReleaseRoutes.h"
#include "RequestLog.h"
#include "Router.h"
#include "SecretLog.h"
#include "ServerContext.h"
#include "ShareRoutes.h"
#include "ShareStore.h"
#include "Tokens.h"
#include "UploadRoutes.h"
#include "WorkerPool.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace zelvo::dev {

namespace {

// Every open connection holds a worker (see WorkerPool.h): room for the client's parallel
// downloads (5 x 16 connections) with their keep-alive, its other calls, and slow clients besides.
constexpr std::size_t kMaxWorkers = 256;
// httplib listens with a backlog of 5, which refuses a burst of 50 clients connecting at once.
constexpr int kListenBacklog = 1024;
// A download or a listing makes many requests on one connection; httplib's default closes it
// after 5, which makes the client connect again for every sixth request.
constexpr std::size_t kKeepAliveMaxRequests = 1000;
constexpr const char* kSessionCookie = "zsid";
constexpr int kSessionCookieMaxAge = 30 * 24 * 3600;

// Headers httplib adds to a request itself; they were not sent by the client.
bool isSyntheticHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int portOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

// httplib does not hand its socket to handlers. The connection of a request is the one socket of
// this process whose local port is the server's and whose peer port is the client's; shutting it
// down ends the connection before any byte of the answer is sent.
bool shutdownConnection(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool done = false;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd == dirfd(dir))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLen = sizeof local;
        socklen_t peerLen = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
            ::shutdown(int(fd), SHUT_RDWR);
            done = true;
            break;
        }
    }
    closedir(dir);
    return done;
}

// A server writes to sockets its peers may have closed; that must fail the write, not end the
// process. Left alone when the host program already chose a disposition.
void ignoreSigpipe() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ignore.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &ignore, nullptr);
    }
}

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-devserver-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary data folder");
    return pattern;
}

UserRecord demoProfile() {
    UserRecord u;
    u.phone = kDemoPhone;
    u.nickname = kDemoNickname;
    u.store = 2048 * kGiB;
    u.usedStore = 356 * kGiB + 417 * 1024 * 1024LL;
    u.vusedStore = 38 * kGiB + 112 * 1024 * 1024LL;
    u.susedStore = 121 * kGiB + 640 * 1024 * 1024LL;
    u.status = 1;
    u.vipEndTime = "2027-06-30 23:59:59";
    u.svipEndTime = "2027-03-31 23:59:59";
    return u;
}

} // namespace

struct DevServer::Impl {
    DevServerOptions options;
    std::string dataDir;
    bool ownsDataDir = false;
    SecretLog secrets;
    Console console;
    std::unique_ptr<Database> db;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<Tokens> tokens;
    std::unique_ptr<FileStore> files;
    std::unique_ptr<ShareStore> shares;
    std::unique_ptr<ServerContext> context;
    FaultTable faults{kApiPrefix};
    RequestLog log{options.requestLogCapacity};
    Router router;

    httplib::Server server;
    std::thread thread;
    int port = 0;
    int listenSocket = -1;
    bool started = false;

    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;

    explicit Impl(DevServerOptions opts) : options(std::move(opts)), console(options.printSmsCodes) {}

    void handle(const httplib::Request& req, httplib::Response& res);
    // A request of a streamed route (Router::addStreamed): its body goes to the route's receiver
    // as it arrives; logging, the session cookie and faults work as in handle().
    void handleStreamed(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
    // A request of any other route with a body: read into memory up to the body limit (413
    // beyond it), then handled as by handle().
    void handleBuffered(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
    // Answers a logged request: with its fault if one is injected for the path, else by `route`.
    void answer(const httplib::Request& req, httplib::Response& res, const std::function<void()>& route);
    void record(const httplib::Request& req, std::size_t bodySize, std::string body,
                std::chrono::system_clock::time_point receivedAt);
    void setSessionCookie(const httplib::Request& req, httplib::Response& res);
    // Answers with the fault's status or body, or else by `route`; then applies its truncation or
    // trickle to the answer.
    void applyFault(const DevServer::Fault& fault, const httplib::Request& req, httplib::Response& res,
                    const std::function<void()>& route);
    void route(const httplib::Request& req, httplib::Response& res);
    // Waits, or returns early when the server stops; false when it stopped.
    bool sleepFor(int ms);
    // Waits out a fault's delay, then drops the connection if the fault says so (or the server
    // stops meanwhile); true when the request ends there without an answer.
    bool delayOrDrop(const std::optional<DevServer::Fault>& fault, const httplib::Request& req,
                     httplib::Response& res);
};

void DevServer::Impl::record(const httplib::Request& req, std::size_t bodySize, std::string body,
                             std::chrono::system_clock::time_point receivedAt) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.query.insert(req.params.begin(), req.params.end());
    for (const auto& [name, value] : req.headers)
        if (!isSyntheticHeader(name))
            entry.headers.emplace(name, value);
    entry.bodySize = bodySize;
    body.resize(std::min(body.size(), options.loggedBodyLimit));
    entry.body = std::move(body);
    entry.receivedAt = receivedAt;
    log.add(std::move(entry));
}

void DevServer::Impl::setSessionCookie(const httplib::Request& req, httplib::Response& res) {
    if (http::cookie(req, kSessionCookie))
        return;
    const std::string value = crypto::randomHex(24);
    secrets.record(value);
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + value +
                                     "; Path=/; HttpOnly; Max-Age=" + std::to_string(kSessionCookieMaxAge));
}

void DevServer::Impl::route(const httplib::Request& req, httplib::Response& res) {
    switch (router.dispatch(req, res)) {
    case Router::Outcome::Handled:
        break;
    case Router::Outcome::NotFound:
        http::httpError(res, 404, "接口不存在", "no route for " + req.path);
        break;
    case Router::Outcome::MethodNotAllowed:
        http::httpError(res, 405, "请求方式错误", "method not allowed");
        break;
    }
}

bool DevServer::Impl::sleepFor(int ms) {
    std::unique_lock lock(stopMutex);
    return !stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void DevServer::Impl::applyFault(const DevServer::Fault& fault, const httplib::Request& req,
                                 httplib::Response& res, const std::function<void()>& route) {
    if (fault.status != 0 || fault.body) {
        const int status = fault.status != 0 ? fault.status : 200;
        res.status = status;
        if (fault.body)
            res.set_content(*fault.body, http::kJsonType);
        else
            res.set_content(
                http::envelope(status, "服务器繁忙，请稍后再试", nullptr, "injected fault").dump(),
                http::kJsonType);
    } else {
        route();
    }
    if (fault.truncateAfter) {
        // Announce the whole length, send part of it, then give up: the connection closes mid-body.
        auto body = std::make_shared<std::string>(res.body);
        const std::size_t cut = std::min(*fault.truncateAfter, body->size());
        const std::string type = res.get_header_value("Content-Type");
        res.headers.erase("Content-Type");
        res.body.clear();
        res.set_content_provider(
            body->size(), type.empty() ? http::kJsonType : type.c_str(),
            [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cut)
                    return false;
                sink.write(body->data() + offset, std::min(length, cut - offset));
                return true;
            });
    } else if (fault.trickleMs > 0) {
        auto body = std::make_shared<std::string>(res.body);
        const std::string type = res.get_header_value("Content-Type");
        res.headers.erase("Content-Type");
        res.body.clear();
        res.set_content_provider(
            body->size(), type.empty() ? http::kJsonType : type.c_str(),
            [this, body, pause = fault.trickleMs](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0 && !sleepFor(pause))
                    return false;
                return sink.write(body->data() + offset, 1);
            });
    }
}

bool DevServer::Impl::delayOrDrop(const std::optional<DevServer::Fault>& fault, const httplib::Request& req,
                                  httplib::Response& res) {
    if (fault && fault->delayMs > 0 && !sleepFor(fault->delayMs)) {
        shutdownConnection(req);
        return true;
    }
    if (fault && fault->dropConnection) {
        res.set_header("Connection", "close");
        shutdownConnection(req);
        return true;
    }
    return false;
}

void DevServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    record(req, req.body.size(), req.body.substr(0, options.loggedBodyLimit),
           std::chrono::system_clock::now());
    answer(req, res, [&] { route(req, res); });
}

void DevServer::Impl::answer(const httplib::Request& req, httplib::Response& res,
                             const std::function<void()>& route) {
    setSessionCookie(req, res);
    try {
        const auto fault = faults.take(req.path);
        if (delayOrDrop(fault, req, res))
            return;
        applyFault(fault.value_or(DevServer::Fault{}), req, res, route);
    } catch (const std::exception& e) {
        http::httpError(res, 500, "服务器内部错误", e.what());
    }
}

void DevServer::Impl::handleStreamed(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    const auto receivedAt = std::chrono::system_clock::now();
    setSessionCookie(req, res);
    try {
        // As in handle(), a fault that answers or drops replaces the route: the body is then dropped.
        // The fault is taken before the body is read (a request whose body breaks off uses it up).
        const auto fault = faults.take(req.path);
        const bool replaced = fault && (fault->status != 0 || fault->body || fault->dropConnection);
        std::unique_ptr<BodyReceiver> receiver = replaced ? nullptr : router.open(req, res);
        // Without a length the body would run to the end of the connection: not read (the
        // connection closes after the answer, as after any body that did not arrive whole).
        const bool bounded = req.has_header("Content-Length") ||
                             req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        std::size_t size = 0;
        std::string head;
        bool whole = false;
        if (bounded) {
            bool taking = receiver != nullptr;
            whole = reader([&](const char* data, std::size_t length) {
                size += length;
                if (head.size() < options.loggedBodyLimit)
                    head.append(data, std::min(length, options.loggedBodyLimit - head.size()));
                if (taking)
                    taking = receiver->write(data, length);
                return true;
            });
        }
        // The catch-all sees only requests whose body arrived whole; so does the log here.
        if (whole || !bounded)
            record(req, size, std::move(head), receivedAt);
        if (delayOrDrop(fault, req, res))
            return;
        applyFault(fault.value_or(DevServer::Fault{}), req, res, [&] {
            if (receiver)
                receiver->finish(whole, res);
        });
        if (!whole)
            res.set_header("Connection", "close");
    } catch (const std::exception& e) {
        http::httpError(res, 500, "服务器内部错误", e.what());
    }
}

void DevServer::Impl::handleBuffered(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    const auto receivedAt = std::chrono::system_clock::now();
    // The request object is httplib's own, not const: it gets the body it would have read itself.
    auto& request = const_cast<httplib::Request&>(req);
    const std::size_t limit = options.requestBodyLimit;
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const bool hasLength = req.has_header("Content-Length");
    const std::uint64_t declared = hasLength ? req.get_header_value<std::uint64_t>("Content-Length") : 0;
    bool tooLarge = hasLength && declared > limit;
    std::size_t size = 0;
    // A body over the limit is still read to its end, and dropped: answered before, the client
    // could lose the answer to the reset of a connection closed with its bytes unread, and left
    // unread, they would be taken for the next request. Without a length the body would run to
    // the end of the connection: not read, as httplib does.
    if (hasLength || chunked) {
        reader([&](const char* data, std::size_t length) {
            size += length;
            if (!tooLarge && request.body.size() + length > limit) {
                tooLarge = true;
                std::string().swap(request.body);
            }
            if (!tooLarge)
                request.body.append(data, length);
            return true;
        });
    }
    if (tooLarge) {
        // The limit is the route's answer: a fault injected for the path still comes first.
        record(req, size, {}, receivedAt);
        return answer(req, res, [&] {
            http::httpError(res, 413, "请求内容过大", "body larger than " + std::to_string(limit) + " bytes");
        });
    }
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        httplib::detail::parse_query_text(request.body, request.params);
    handle(req, res);
}

DevServer::DevServer(DevServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    Impl& d = *m_impl;
    if (d.options.dataDir.empty()) {
        d.dataDir = makeTempDir();
        d.ownsDataDir = true;
    } else {
        d.dataDir = d.options.dataDir;
        std::filesystem::create_directories(d.dataDir);
    }
    d.db = std::make_unique<Database>((std::filesystem::path(d.dataDir) / "devserver.sqlite").string());
    d.accounts = std::make_unique<Accounts>(*d.db, d.secrets, d.console, d.options.smsCodeLifetime);
    d.tokens = std::make_unique<Tokens>(*d.db, d.secrets, d.options.accessTokenLifetime,
                                        d.options.refreshTokenLifetime);
    d.context = std::make_unique<ServerContext>(ServerContext{
        *d.db, d.secrets, d.console, *d.accounts, *d.tokens, d.dataDir, [this] { return origin(); },
        d.options.workerNiceness});
    d.context->faultPoint = [&d](const std::string& key) {
        const auto fault = d.faults.take(key);
        return !fault || fault->delayMs <= 0 || d.sleepFor(fault->delayMs);
    };
    d.files = std::make_unique<FileStore>(*d.db, (std::filesystem::path(d.dataDir) / "content").string());
    installAccountRoutes(d.router, *d.context);
    installFileRoutes(d.router, *d.context, *d.files, d.options.downloadUrlLifetime);
    d.shares = std::make_unique<ShareStore>(*d.db, *d.files);
    installShareRoutes(d.router, *d.context, *d.shares);
    installUploadRoutes(d.router, *d.context, *d.files, d.options.uploadUrlLifetime,
                        d.options.uploadSessionLifetime);
    installReleaseRoutes(d.router, *d.context);

    if (d.options.demo && !d.accounts->findByPhone(kDemoPhone)) {
        d.secrets.record(kDemoPassword);
        d.accounts->createUser(kDemoPhone, kDemoPassword, demoProfile());
    }
    if (d.options.demo)
        if (const auto demoUser = d.accounts->findByPhone(kDemoPhone))
            d.files->seedDemoTree(demoUser->id);

    d.server.new_task_queue = [niceness = d.options.workerNiceness] { return new WorkerPool(kMaxWorkers, niceness); };
    // Accepted sockets take TCP_NODELAY over from the listening one. Without it every answer on a
    // reused connection waits for the client's delayed ACK (about 40 ms).
    d.server.set_tcp_nodelay(true);
    d.server.set_keep_alive_max_count(kKeepAliveMaxRequests);
    d.server.set_socket_options([&d](socket_t sock) {
        httplib::default_socket_options(sock);
        d.listenSocket = sock;
    });
    // A target for benchmarks: "PUT /bench/sink" streams its body to a new file of the data folder,
    // so that a plain `curl -T` can be timed against the client's uploads on the same server and
    // disk. The file is kept, as an uploaded file is: deleted at once, its pages would never be
    // written back, and curl would be spared the disk work the client's upload pays for.
    // Registered before the catch-all, which would hold a body in memory; only when asked for.
    if (d.options.benchSink)
        d.server.Put("/bench/sink", [&d](const httplib::Request&, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
            const std::string path = (std::filesystem::path(d.dataDir) / ("sink-" + crypto::randomHex(8))).string();
            std::size_t total = 0;
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                reader([&](const char* data, std::size_t length) {
                    out.write(data, std::streamsize(length));
                    total += length;
                    return bool(out);
                });
            }
            res.set_content(std::to_string(total), "text/plain");
        });
    // Routes that take large bodies stream them; registered ahead of the catch-all.
    for (const auto& [method, pattern] : d.router.streamedRoutes()) {
        const auto streamed = [&d](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
            d.handleStreamed(req, res, reader);
        };
        if (method == "PUT")
            d.server.Put(pattern, streamed);
        else if (method == "POST")
            d.server.Post(pattern, streamed);
        else if (method == "PATCH")
            d.server.Patch(pattern, streamed);
        else
            throw std::logic_error("a streamed route takes PUT, POST or PATCH");
    }
    const auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); };
    // Methods with a body read it here rather than in httplib, which would take any length.
    const auto buffered = [&d](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { d.handleBuffered(req, res, reader); };
    d.server.Get(".*", handler);
    d.server.Post(".*", buffered);
    d.server.Put(".*", buffered);
    d.server.Patch(".*", buffered);
    d.server.Delete(".*", buffered);
    d.server.Options(".*", handler);
}

DevServer::~DevServer() {
    stop();
    if (m_impl->ownsDataDir) {
        std::error_code ignored;
        // The routes first: the storage host's hashing thread, which they own, uses the context
        // until it is joined.
        m_impl->router = Router();
        m_impl->context.reset();
        m_impl->shares.reset();
        m_impl->files.reset();
        m_impl->tokens.reset();
        m_impl->accounts.reset();
        m_impl->db.reset();
        std::filesystem::remove_all(m_impl->dataDir, ignored);
    }
}

void DevServer::start() {
    Impl& d = *m_impl;
    if (d.started)
        throw std::logic_error("DevServer::start called twice");
    ignoreSigpipe();
    if (d.options.port == 0) {
        d.port = d.server.bind_to_any_port(d.options.host);
        if (d.port <= 0)
            throw std::runtime_error("cannot bind " + d.options.host);
    } else {
        if (!d.server.bind_to_port(d.options.host, d.options.port))
            throw std::runtime_error("cannot bind " + d.options.host + ":" + std::to_string(d.options.port));
        d.port = d.options.port;
    }
    // Listening again on a listening socket only changes its backlog.
    if (d.listenSocket < 0 || ::listen(d.listenSocket, kListenBacklog) != 0)
        throw std::runtime_error("cannot set the listen backlog");
    d.started = true;
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that callers see a running server.
    for (int i = 0; i < 500 && !d.server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void DevServer::stop() {
    Impl& d = *m_impl;
    if (!d.thread.joinable())
        return;
    {
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopCv.notify_all();
    d.server.stop();
    d.thread.join();
}

int DevServer::port() const {
    return m_impl->port;
}

std::string DevServer::origin() const {
    std::string host = m_impl->options.host;
    if (host == "0.0.0.0" || host.empty())
        host = "127.0.0.1";
    else if (host == "::")
        host = "[::1]";
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(m_impl->port);
}

std::string DevServer::dataDir() const {
    return m_impl->dataDir;
}

std::optional<std::string> DevServer::lastSmsCode(const std::string& phone) const {
    return m_impl->accounts->lastSmsCode(phone);
}

void DevServer::expireSmsCodes() {
    m_impl->accounts->expireSmsCodes();
}

void DevServer::injectFault(const std::string& apiPath, Fault fault) {
    m_impl->faults.inject(apiPath, std::move(fault));
}

bool DevServer::faultPending(const std::string& key) const {
    return m_impl->faults.pending(key);
}

void DevServer::clearFaults() {
    m_impl->faults.clear();
}

std::vector<DevServer::LoggedRequest> DevServer::requests() const {
    return m_impl->log.snapshot();
}

void DevServer::clearRequests() {
    m_impl->log.clear();
}

void DevServer::setAccessTokenLifetime(std::chrono::seconds lifetime) {
    m_impl->tokens->setAccessLifetime(lifetime);
}

void DevServer::expireAccessTokens() {
    m_impl->tokens->expireAccessTokens();
}

void DevServer::setStorage(std::int64_t userId, std::int64_t store, std::int64_t usedStore) {
    m_impl->accounts->setStorage(userId, store, usedStore);
}

FileStore& DevServer::files() {
    return *m_impl->files;
}

ShareStore& DevServer::shares() {
    return *m_impl->shares;
}

std::string DevServer::cdnDir() const {
    return zelvo::dev::cdnDir(*m_impl->context);
}

void DevServer::publishRelease(const std::string& platform, const std::string& version,
                               const std::string& content, const std::string& installer,
                               const std::optional<std::string>& digest) {
    zelvo::dev::publishRelease(*m_impl->context, platform, version, content, installer, digest);
}

std::optional<std::int64_t> DevServer::userId(const std::string& phone) const {
    const auto user = m_impl->accounts->findByPhone(phone);
    return user ? std::optional<std::int64_t>(user->id) : std::nullopt;
}

std::optional<std::string> DevServer::clientUserId(const std::string& phone) const {
    const auto user = m_impl->accounts->findByPhone(phone);
    return user ? std::optional<std::string>(user->idText()) : std::nullopt;
}

bool DevServer::createUser(const std::string& phone, const std::string& password) {
    m_impl->secrets.record(password);
    return m_impl->accounts->createUser(phone, password, Accounts::newUserProfile(phone)).has_value();
}

std::optional<std::string> DevServer::LoggedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

std::optional<std::string> DevServer::LoggedRequest::queryValue(const std::string& name) const {
    const auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

} // namespace zelvo::dev
