#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// zelvo-devserver: a local implementation of the cloud-drive service, usable in-process by tests
// (this class) and as a program (main.cpp). Plain C++ on purpose: it never writes to Qt's debug
// output, which the test run scans for secrets.
//
// Paths: the service's API is served under "/api" (for example "/api/base/loginPc"), the release
// CDN under "/cdn" and the website under "/site". Every
// request is recorded in the request log with its full path; faults may be keyed by the path
// below "/api" ("/auth/refresh") or by the full path ("/api/auth/refresh").
//
// Thread safety: every public member may be called from any thread while the server runs;
// requests are served on the server's own threads.
namespace zelvo::dev {

class FileStore;
class ShareStore;

struct DevServerOptions {
    // Folder of the server's state (SQLite database, later file content). Created when missing.
    // Empty: a fresh temporary folder, removed when the DevServer is destroyed.
    std::string dataDir;
    std::string host = "127.0.0.1";
    int port = 0;      // 0 = any free port, see DevServer::port()
    bool demo = false; // create the demo account of DemoAccount.h
    std::chrono::seconds accessTokenLifetime{7200};
    std::chrono::seconds refreshTokenLifetime{30 * 24 * 3600};
    std::chrono::seconds smsCodeLifetime{300};
    // Print SMS codes (and the start-up line of the program) on stdout.
    bool printSmsCodes = true;
    // The request log keeps the newest this many requests, and of each body its first bytes up to
    // the limit: a test that reads large bodies back raises it.
    std::size_t requestLogCapacity = 4096;
    std::size_t loggedBodyLimit = 4096;
    // How long a download or preview address ("/files/downFilePc", "/files/getFileInfo") may be
    // used. Long, so that a running download never meets the end of its address.
    std::chrono::seconds downloadUrlLifetime{6 * 3600};
    // How long a chunk address of "/getMultiUploadUrls2" may be used.
    std::chrono::seconds uploadUrlLifetime{3600};
    // How long an upload ticket of "/files/findFile" and a session of the storage host last unused
    // (a session counts as used by every request for it). Then they are refused, and the session's
    // data file is removed. Long, so that a paused upload can be continued days later.
    std::chrono::seconds uploadSessionLifetime{7 * 24 * 3600};
    // Niceness of the threads that serve requests and of the storage host's hashing. A benchmark
    // that runs the server inside the client's process raises it, so that the server stands in
    // for one on another machine instead of taking the client's cores from its UI thread.
    int workerNiceness = 0;
    // Largest body a route that reads its body into memory takes (every route but the chunk PUTs
    // of the storage host): a longer one is read on without being kept, and answered 413 with an
    // envelope.
    std::size_t requestBodyLimit = 1024 * 1024;
    // Serve "PUT /bench/sink": a body sink without sign-in that stores whatever it is sent in the
    // data folder. Only for benchmarks that time a plain upload beside the client's; off, so that
    // no other server takes anonymous bodies to disk.
    bool benchSink = false;
};

class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer(); // stops the server when it runs

    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and starts serving on a thread of its own; returns once the socket accepts
    // connections. Throws std::runtime_error when the address cannot be bound. A server writes
    // to sockets that clients may have closed: when SIGPIPE still has its default disposition,
    // start() sets it to ignored for the process. A DevServer starts once.
    void start();
    // Stops accepting, ends the open connections (also ones held by a delay fault) and joins.
    void stop();

    int port() const;           // the bound port (valid after start())
    std::string origin() const; // "http://127.0.0.1:PORT"
    std::string dataDir() const;

    // The newest SMS code sent to the phone that is still valid (for any action).
    std::optional<std::string> lastSmsCode(const std::string& phone) const;
    // Makes every SMS code handed out so far stale (for code-expiry tests).
    void expireSmsCodes();

    struct Fault {
        int status = 0;  // answer with this HTTP status (and an envelope, unless body is set)
        int delayMs = 0; // wait this long before answering (or before the drop)
        // Close the connection without any answer. Note: QNetworkAccessManager sends a request
        // once more by itself when its connection closes before any answer, so a drop with
        // times = 1 is invisible to a Qt client; use times = -1 (or >= 2 per call) for a failure.
        bool dropConnection = false;
        std::optional<std::string> body; // raw answer body (status 200 unless status is set)
        // Send the headers and only this many bytes of the answer's body, then close the
        // connection (for answers whose body is built in memory, as all JSON answers are).
        std::optional<std::size_t> truncateAfter;
        // Send the answer's body one byte at a time, this long apart: a peer that is never
        // silent for long yet never finishes.
        int trickleMs = 0;
        int times = -1; // how many requests it hits; -1 = until clearFaults()
    };
    // Keys ending in "*" hit every path with that beginning ("/store/part/*": every chunk PUT).
    // One key is no path: the delay of a fault under "store:commit:<uploadId>" holds a commit of
    // that session after it has found every part there and its ticket valid, before it files the
    // content.
    // A fault with status 0, no body and no truncation only delays (or drops) the normal answer.
    void injectFault(const std::string& apiPath, Fault fault);
    void clearFaults();
    // Whether a fault injected under exactly this key is still there: a fault of limited times
    // goes once used up, so a test can wait for a request to have reached it.
    bool faultPending(const std::string& key) const;

    struct LoggedRequest {
        std::string method;
        std::string path; // full path without the query, e.g. "/api/base/loginPc"
        std::multimap<std::string, std::string> query;
        std::multimap<std::string, std::string> headers; // names as sent
        std::string body;         // the body up to DevServerOptions::loggedBodyLimit bytes
        std::size_t bodySize = 0; // the whole body's size
        // When the request's headers had arrived, on the system clock (tests compare the spacing
        // of requests that the client promises to pace).
        std::chrono::system_clock::time_point receivedAt;

        // Case-insensitive header lookup (first value).
        std::optional<std::string> header(const std::string& name) const;
        std::optional<std::string> queryValue(const std::string& name) const;
    };
    // The newest requests (DevServerOptions::requestLogCapacity), oldest first.
    std::vector<LoggedRequest> requests() const;
    void clearRequests();

    void setAccessTokenLifetime(std::chrono::seconds lifetime); // for tokens issued from now on
    void expireAccessTokens(); // every access token issued so far becomes expired

    // Seeds a user (nickname "用户" + last 4 digits). False when the phone is taken.
    bool createUser(const std::string& phone, const std::string& password);
    // The id of the user with this phone, for the file-tree helpers.
    std::optional<std::int64_t> userId(const std::string& phone) const;
    // The id the client knows that user by (the user info's "ID"), as the upload host checks it.
    std::optional<std::string> clientUserId(const std::string& phone) const;
    // Sets the user's quota and used space, as "/user/getUserInfo" reports them ("store",
    // "usedStore"); the file check refuses a file larger than the difference.
    void setStorage(std::int64_t userId, std::int64_t store, std::int64_t usedStore);
    // The users' file trees (FileStore.h), for tests that seed or inspect them.
    FileStore& files();
    // The users' shares (ShareStore.h), for tests that seed or inspect them.
    ShareStore& shares();

    // The release CDN ("/cdn/..."): the folder it serves files from, and a helper that publishes
    // a release there (ReleaseRoutes.h): the installer under "client/<platform>/<version>/" and the
    // manifest "client/<platform>/version.json" naming it, with the installer's MD5 in uppercase
    // hex as its "Sha256" unless `digest` gives another text.
    std::string cdnDir() const;
    void publishRelease(const std::string& platform, const std::string& version, const std::string& content,
                        const std::string& installer,
                        const std::optional<std::string>& digest = std::nullopt);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvo::dev
