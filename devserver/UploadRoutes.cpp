#include "UploadRoutes.h"

#include "Accounts.h"
#include "Crypto.h"
#include "Database.h"
#include "FileStore.h"
#include "Http.h"
#include "Router.h"
#include "ServerContext.h"
#include "Tokens.h"
#include "WorkerPool.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kStoragePrefix = "/store";
constexpr std::int64_t kTenMiB = 10LL * 1024 * 1024;
// A part's bytes reach the data file in writes of this size (and are read back for hashing so).
constexpr std::size_t kIoBlock = 1 << 20;
constexpr const char* kDataFileName = "data";

// Answer codes of the storage host (the client reads only 0 and 1 as success).
constexpr int kCodeDone = 0;
constexpr int kCodeSession = 1;
constexpr int kCodeBadTicket = 2;
constexpr int kCodeNoSession = 3;
constexpr int kCodeIncomplete = 4;
constexpr int kCodeMismatch = 5;
constexpr int kCodeNotStored = 6;

const char* kUploadsSchema = R"(
CREATE TABLE IF NOT EXISTS upload_blobs (
    md5 TEXT NOT NULL,
    size INTEGER NOT NULL,
    content_key TEXT NOT NULL,
    PRIMARY KEY (md5, size)
);
CREATE TABLE IF NOT EXISTS upload_tickets (
    fid TEXT PRIMARY KEY,
    sign TEXT NOT NULL,
    user_id INTEGER NOT NULL,
    parent_id INTEGER,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    md5 TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS upload_sessions (
    upload_id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    fid TEXT NOT NULL,
    size INTEGER NOT NULL,
    md5 TEXT NOT NULL,
    chunk_size INTEGER NOT NULL,
    parts INTEGER NOT NULL,
    touched_at INTEGER NOT NULL DEFAULT 0
);
)";

// Adds a time column that older data folders lack; their rows count from now on.
void addTimeColumn(Database& db, const char* table, const char* column) {
    for (const auto& row : db.query(std::string("PRAGMA table_info(") + table + ")"))
        if (Database::asText(row[1]) == column)
            return;
    db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0");
    db.execute(std::string("UPDATE ") + table + " SET " + column + " = ?", {nowMs()});
}

bool isMd5Hex(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::int64_t> parseCount(const std::string& text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    return std::stoll(text);
}

// The same cut as the client's: parts of 10 MiB up to 999 parts, then 20 MiB, then larger
// multiples of 10 MiB, never more than 1999 parts.
std::int64_t chunkSizeFor(std::int64_t size) {
    if (size <= 999 * kTenMiB)
        return kTenMiB;
    if (size <= 1998 * kTenMiB)
        return 2 * kTenMiB;
    return std::max<std::int64_t>(5, std::int64_t(std::ceil(double(size) / 1999.0 / double(kTenMiB)))) *
           kTenMiB;
}

struct Ticket {
    std::string sign;
    std::int64_t userId = 0;
    std::optional<std::int64_t> parentId;
    std::string name;
    std::int64_t size = 0;
    std::string md5;
};

struct Session {
    std::string uploadId;
    std::string fileName;
    std::string fid;
    std::int64_t size = 0;
    std::string md5;
    std::int64_t chunkSize = 0;
    int parts = 0;

    std::int64_t partLength(int number) const {
        const std::int64_t start = std::int64_t(number - 1) * chunkSize;
        return std::min(chunkSize, size - start);
    }
};

// A running MD5 that can be copied, so that the state after each part can be kept.
class Md5 {
public:
    Md5() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr); }
    Md5(const Md5& other) : m_ctx(EVP_MD_CTX_new()) { EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get()); }
    Md5& operator=(const Md5& other) {
        EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get());
        return *this;
    }
    Md5(Md5&&) noexcept = default;
    Md5& operator=(Md5&&) noexcept = default;

    void add(const char* data, std::size_t length) { EVP_DigestUpdate(m_ctx.get(), data, length); }
    std::string hex() const {
        Md5 copy(*this);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(copy.m_ctx.get(), digest, &length);
        return crypto::toHex(std::string(reinterpret_cast<char*>(digest), length));
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_ctx;
};

// An open session as the host follows it in memory. Its parts are written at their offsets into
// one data file, and a marker file per part ("<dir>/<n>") is made once the part is whole there, so
// which parts arrived survives a restart. The MD5 of the data file is advanced in part order as
// the parts arrive, keeping the state after every part: the commit only has to finish it, and a
// part sent again costs hashing from that part on. After a restart the MD5 starts again from disk.
// Guarded by UploadHost::m_stateMutex; an epoch changes only under its part's write lock as well.
struct Progress {
    Session session;
    std::string dir;
    std::string dataFile;
    std::vector<char> present;                // [n - 1]: part n is whole on disk
    std::vector<std::uint64_t> epoch;         // [n - 1]: bumped whenever part n's bytes start to change
    std::unique_ptr<std::mutex[]> writeLocks; // [n - 1]: held while bytes of part n are written
    std::vector<Md5> digests;                 // [k]: the MD5 state after parts 1..k
    bool queued = false;                      // waiting for the hasher
    bool closed = false;                      // being committed (or done): takes no more bytes
    bool committing = false;                  // a commit works on it; another waits for it

    int hashedParts() const { return int(digests.size()) - 1; }
    bool complete() const {
        return std::all_of(present.begin(), present.end(), [](char p) { return p != 0; });
    }
};

class PartReceiver;

class UploadHost {
public:
    UploadHost(ServerContext& ctx, FileStore& files, std::chrono::seconds urlLifetime,
               std::chrono::seconds sessionLifetime)
        : m_ctx(ctx), m_files(files), m_urlLifetime(urlLifetime), m_sessionLifetime(sessionLifetime),
          m_secret(crypto::randomHex(32)), m_partsDir((fs::path(ctx.dataDir) / "uploads").string()) {
        m_ctx.db.exec(kUploadsSchema);
        addTimeColumn(m_ctx.db, "upload_tickets", "created_at");
        addTimeColumn(m_ctx.db, "upload_sessions", "touched_at");
        fs::create_directories(m_partsDir);
        removeOrphans();
        m_hasher = std::thread([this] {
            setThreadNiceness(m_ctx.threadNiceness);
            hashLoop();
        });
        m_sweeper = std::thread([this] { sweepLoop(); });
    }
    ~UploadHost() {
        {
            std::lock_guard lock(m_stateMutex);
            m_stopping = true;
        }
        m_stateChanged.notify_all();
        m_hasher.join();
        m_sweeper.join();
    }

    void findFile(const httplib::Request& req, httplib::Response& res);
    void initMultiUpload(const httplib::Request& req, httplib::Response& res);
    void uploadUrls(const httplib::Request& req, httplib::Response& res);
    std::unique_ptr<BodyReceiver> openPart(const httplib::Request& req, httplib::Response& res,
                                           const std::string& uploadId, const std::string& number);
    void commit(const httplib::Request& req, httplib::Response& res);

private:
    friend class PartReceiver;
    enum class PartEnd { Counted, NotCounted, Superseded, Failed };

    std::optional<std::string> knownContent(const std::string& md5, std::int64_t size) const;
    // Tickets and sessions unused for longer than their lifetime are gone: refused at once, and
    // removed with their data files by the sweep.
    std::int64_t staleBefore() const { return nowMs() - std::int64_t(m_sessionLifetime.count()) * 1000; }
    void touch(const std::string& uploadId) {
        m_ctx.db.execute("UPDATE upload_sessions SET touched_at = ? WHERE upload_id = ?", {nowMs(), uploadId});
    }
    void sweepLoop();
    void sweep();
    // Session folders without a session (left by a crash between the two): removed at start.
    void removeOrphans();
    std::optional<Ticket> ticket(const std::string& fid) const;
    std::optional<Session> session(const std::string& uploadId) const;
    std::string sessionDir(const std::string& uploadId) const {
        return (fs::path(m_partsDir) / uploadId).string();
    }
    static std::string markerFile(const Progress& p, int number) {
        return (fs::path(p.dir) / std::to_string(number)).string();
    }
    // The session's progress, read from disk when the host has not seen it since it started;
    // none when the session has been swept away meanwhile.
    std::shared_ptr<Progress> progress(const Session& s);
    // With m_stateMutex held: hands the session to the hasher when its next part is whole.
    void queueForHashing(const std::shared_ptr<Progress>& p);
    // With the part's write lock and m_stateMutex held: the part's bytes are about to change.
    void invalidate(Progress& p, int number);
    // A body starts to overwrite part n; false when the session takes no more bytes.
    bool beginPart(const std::shared_ptr<Progress>& p, int number, std::uint64_t& epoch);
    // The body that began at `epoch` ended; `whole`: all the part's bytes are in the data file.
    PartEnd endPart(const std::shared_ptr<Progress>& p, int number, std::uint64_t epoch, bool whole);
    void hashLoop();
    // Adds part n's bytes on disk to `md5`; false when they cannot be read whole.
    bool hashPart(const Progress& p, int number, Md5& md5) const;
    std::string urlSignature(const std::string& uploadId, int number, std::int64_t expires) const {
        return crypto::sha256Hex(m_secret + "|" + uploadId + "|" + std::to_string(number) + "|" +
                                 std::to_string(expires));
    }
    // Files the finished content into the ticket's folder and uses the ticket up, as one step: of
    // two sessions of one ticket (or a session and a file known at init) only one delivers. False
    // when the ticket is gone.
    bool deliver(const Ticket& t, const std::string& fid, const std::string& contentKey);

    ServerContext& m_ctx;
    FileStore& m_files;
    const std::chrono::seconds m_urlLifetime;
    const std::chrono::seconds m_sessionLifetime;
    const std::string m_secret;
    const std::string m_partsDir;
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged; // a part arrived, was hashed or was invalidated
    std::map<std::string, std::shared_ptr<Progress>> m_progress;
    std::deque<std::shared_ptr<Progress>> m_hashQueue;
    std::atomic<bool> m_stopping{false};
    std::thread m_hasher;
    std::thread m_sweeper;
};

// Writes a chunk PUT's body into its place in the session's data file as it arrives. The part
// stops counting as received when the first byte arrives and counts again only when all its bytes
// are written: an interrupted body leaves it missing, to be offered again. A later body for the
// same part supersedes this one (by the part's epoch), which then writes nothing more.
class PartReceiver : public BodyReceiver {
public:
    PartReceiver(UploadHost& host, std::shared_ptr<Progress> p, int number)
        : m_host(host), m_p(std::move(p)), m_number(number), m_length(m_p->session.partLength(number)),
          m_offset(std::int64_t(number - 1) * m_p->session.chunkSize) {}
    ~PartReceiver() override {
        if (m_begun && !m_ended)
            m_host.endPart(m_p, m_number, m_epoch, false);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool write(const char* data, std::size_t length) override {
        if (m_state != State::Receiving)
            return false;
        if (!m_begun && !begin())
            return false;
        if (m_received + std::int64_t(length) > m_length) {
            m_state = State::Overlong;
            return false;
        }
        m_buffer.append(data, length);
        m_received += std::int64_t(length);
        return m_buffer.size() < kIoBlock || flush();
    }

    void finish(bool whole, httplib::Response& res) override {
        if (m_begun && m_state == State::Receiving)
            flush();
        if (m_begun) {
            const auto end = m_host.endPart(m_p, m_number, m_epoch,
                                            whole && m_state == State::Receiving && m_received == m_length);
            m_ended = true;
            if (end == UploadHost::PartEnd::Counted) {
                res.status = 200;
                return;
            }
            if (end == UploadHost::PartEnd::Superseded)
                m_state = State::Superseded;
            else if (end == UploadHost::PartEnd::Failed)
                m_state = State::Failed;
        }
        switch (m_state) {
        case State::Refused:
            return http::httpError(res, 404, "上传会话不存在", "session closed");
        case State::Failed:
            return http::httpError(res, 500, "写入失败", "cannot write part");
        case State::Superseded:
            return http::httpError(res, 409, "分片已重新上传", "superseded by a later upload of the part");
        default:
            return http::httpError(res, 400, "分片长度错误", "part length mismatch");
        }
    }

private:
    enum class State { Receiving, Overlong, Refused, Failed, Superseded };

    bool begin() {
        if (!m_host.beginPart(m_p, m_number, m_epoch)) {
            m_state = State::Refused;
            return false;
        }
        m_begun = true;
        m_fd = ::open(m_p->dataFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            m_state = State::Failed;
            return false;
        }
        m_buffer.reserve(kIoBlock);
        return true;
    }

    bool flush() {
        std::lock_guard lock(m_p->writeLocks[m_number - 1]);
        if (m_p->epoch[std::size_t(m_number - 1)] != m_epoch) {
            m_state = State::Superseded;
            return false;
        }
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done,
                                       off_t(m_offset + m_written + std::int64_t(done)));
            if (n <= 0) {
                m_state = State::Failed;
                return false;
            }
            done += std::size_t(n);
        }
        m_written += std::int64_t(done);
        m_buffer.clear();
        return true;
    }

    UploadHost& m_host;
    const std::shared_ptr<Progress> m_p;
    const int m_number;
    const std::int64_t m_length;
    const std::int64_t m_offset;
    State m_state = State::Receiving;
    bool m_begun = false;
    bool m_ended = false;
    std::uint64_t m_epoch = 0;
    int m_fd = -1;
    std::string m_buffer;
    std::int64_t m_received = 0;
    std::int64_t m_written = 0;
};

std::optional<std::string> UploadHost::knownContent(const std::string& md5, std::int64_t size) const {
    const auto rows =
        m_ctx.db.query("SELECT content_key FROM upload_blobs WHERE md5 = ? AND size = ?", {md5, size});
    if (rows.empty())
        return std::nullopt;
    const std::string key = Database::asText(rows[0][0]);
    std::error_code error;
    if (!fs::exists(m_files.contentFile(key), error))
        return std::nullopt;
    return key;
}

std::optional<Ticket> UploadHost::ticket(const std::string& fid) const {
    const auto rows = m_ctx.db.query(
        "SELECT sign, user_id, parent_id, name, size, md5 FROM upload_tickets WHERE fid = ? AND (created_at >= ? "
        "OR fid IN (SELECT fid FROM upload_sessions WHERE touched_at >= ?))",
        {fid, staleBefore(), staleBefore()});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows[0];
    Ticket t;
    t.sign = Database::asText(r[0]);
    t.userId = Database::asInt(r[1]);
    if (!std::holds_alternative<std::nullptr_t>(r[2]))
        t.parentId = Database::asInt(r[2]);
    t.name = Database::asText(r[3]);
    t.size = Database::asInt(r[4]);
    t.md5 = Database::asText(r[5]);
    return t;
}

std::optional<Session> UploadHost::session(const std::string& uploadId) const {
    const auto rows = m_ctx.db.query("SELECT file_name, fid, size, md5, chunk_size, parts FROM upload_sessions "
                                     "WHERE upload_id = ? AND touched_at >= ?",
                                     {uploadId, staleBefore()});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows[0];
    Session s;
    s.uploadId = uploadId;
    s.fileName = Database::asText(r[0]);
    s.fid = Database::asText(r[1]);
    s.size = Database::asInt(r[2]);
    s.md5 = Database::asText(r[3]);
    s.chunkSize = Database::asInt(r[4]);
    s.parts = int(Database::asInt(r[5]));
    return s;
}

bool UploadHost::deliver(const Ticket& t, const std::string& fid, const std::string& contentKey) {
    auto guard = m_ctx.db.lock();
    if (m_ctx.db.query("SELECT 1 FROM upload_tickets WHERE fid = ?", {fid}).empty())
        return false;
    m_files.createFileFromContent(t.userId, t.parentId, t.name, contentKey, t.size);
    m_ctx.db.execute("DELETE FROM upload_tickets WHERE fid = ?", {fid});
    return true;
}

void UploadHost::findFile(const httplib::Request& req, httplib::Response& res) {
    const auto userId = m_ctx.tokens.userForRequest(req);
    if (!userId)
        return http::httpError(res, 401, "登录已过期，请重新登录", "unauthorized");
    const auto body = http::jsonObject(req);
    if (!body)
        return http::httpError(res, 400, "请求参数错误", "body is not a JSON object");
    const auto name = http::stringField(*body, "name");
    const auto md5 = http::stringField(*body, "md5");
    const auto size = http::intField(*body, "size");
    const auto parentText = http::stringField(*body, "parentId");
    const auto parent = parentText ? FileStore::parseFolderId(*parentText) : std::nullopt;
    if (!name || name->empty() || !md5 || !isMd5Hex(*md5) || !size || *size < 0 || !parent)
        return http::fail(res, FileStore::kInvalid, "请求参数错误");
    // The space the account has left, as its profile shows it; also a file whose content the
    // server already holds takes its size from it.
    if (const auto user = m_ctx.accounts.findById(*userId);
        !user || *size > std::max<std::int64_t>(0, user->store - user->usedStore))
        return http::fail(res, FileStore::kNoSpace, "云盘空间不足，无法上传该文件");
    try {
        ordered_json file;
        if (const auto key = knownContent(*md5, *size)) {
            m_files.createFileFromContent(*userId, *parent, *name, *key, *size);
            file["uploadStatus"] = true;
            file["url"] = "";
            file["fid"] = "";
            file["sign"] = "";
        } else {
            const std::string fid = crypto::randomHex(16);
            const std::string sign = crypto::randomHex(16);
            m_ctx.db.execute("INSERT INTO upload_tickets (fid, sign, user_id, parent_id, name, size, md5, "
                             "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             {fid, sign, *userId,
                              *parent ? Database::Value(**parent) : Database::Value(nullptr), *name,
                              std::int64_t(*size), *md5, nowMs()});
            file["uploadStatus"] = false;
            file["url"] = http::originOf(req) + kStoragePrefix;
            file["fid"] = fid;
            file["sign"] = sign;
        }
        ordered_json data;
        data["file"] = std::move(file);
        http::ok(res, "成功", std::move(data));
    } catch (const FileStoreError& e) {
        http::fail(res, e.code(), e.what());
    }
}

void UploadHost::initMultiUpload(const httplib::Request& req, httplib::Response& res) {
    const std::string fid = req.get_param_value("fid");
    const std::string sign = req.get_param_value("sign");
    const auto t = ticket(fid);
    const auto size = parseCount(req.get_param_value("size"));
    // The client names its user by the id the service showed it (the user info's "ID").
    UserRecord owner;
    if (t)
        owner.id = t->userId;
    if (!t || !crypto::equalConstantTime(t->sign, sign) || !size || *size != t->size ||
        req.get_param_value("md5") != t->md5 || req.get_param_value("uid") != owner.idText())
        return http::fail(res, kCodeBadTicket, "上传凭证无效");
    try {
        if (const auto key = knownContent(t->md5, t->size)) {
            if (!deliver(*t, fid, *key))
                return http::fail(res, kCodeBadTicket, "上传凭证无效");
            return http::sendJson(res, 200, http::envelope(kCodeDone, "文件已存在"));
        }
    } catch (const FileStoreError& e) {
        return http::fail(res, kCodeNotStored, e.what());
    }
    Session s;
    s.uploadId = crypto::randomHex(16);
    const auto dot = t->name.rfind('.');
    s.fileName = crypto::randomHex(16) + (dot == std::string::npos ? "" : t->name.substr(dot));
    s.fid = fid;
    s.size = t->size;
    s.md5 = t->md5;
    s.chunkSize = chunkSizeFor(t->size);
    s.parts = int((t->size + s.chunkSize - 1) / s.chunkSize);
    m_ctx.db.execute("INSERT INTO upload_sessions (upload_id, file_name, fid, size, md5, chunk_size, parts, "
                     "touched_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {s.uploadId, s.fileName, s.fid, s.size, s.md5, s.chunkSize, std::int64_t(s.parts), nowMs()});
    if (!progress(s))
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    ordered_json data;
    data["uploadId"] = s.uploadId;
    data["fileName"] = s.fileName;
    http::sendJson(res, 200, http::envelope(kCodeSession, "成功", std::move(data)));
}

void UploadHost::uploadUrls(const httplib::Request& req, httplib::Response& res) {
    const auto s = session(req.get_param_value("uploadId"));
    if (!s || s->fileName != req.get_param_value("fileName"))
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    const std::int64_t expires =
        std::int64_t(std::time(nullptr)) + std::int64_t(m_urlLifetime.count());
    touch(s->uploadId);
    const auto p = progress(*s);
    if (!p)
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    std::vector<char> present;
    {
        std::lock_guard lock(m_stateMutex);
        present = p->present;
    }
    ordered_json urls = ordered_json::object();
    for (int n = 1; n <= s->parts; ++n) {
        if (present[std::size_t(n - 1)])
            continue;
        urls["partNumber_" + std::to_string(n)] = {
            {"requestUrl", "/part/" + s->uploadId + "/" + std::to_string(n) + "?expires=" +
                               std::to_string(expires) + "&signature=" + urlSignature(s->uploadId, n, expires)}};
    }
    ordered_json data;
    data["uploadUrls"] = std::move(urls);
    http::sendJson(res, 200, http::envelope(kCodeSession, "成功", std::move(data)));
}

std::shared_ptr<Progress> UploadHost::progress(const Session& s) {
    std::lock_guard lock(m_stateMutex);
    if (const auto it = m_progress.find(s.uploadId); it != m_progress.end())
        return it->second;
    // Under the state lock, as the sweep's removal: a session is either swept or has its folder.
    if (!session(s.uploadId))
        return nullptr;
    auto& slot = m_progress[s.uploadId];
    auto p = std::make_shared<Progress>();
    p->session = s;
    p->dir = sessionDir(s.uploadId);
    p->dataFile = (fs::path(p->dir) / kDataFileName).string();
    fs::create_directories(p->dir);
    { std::ofstream(p->dataFile, std::ios::binary | std::ios::app); }
    p->present.resize(std::size_t(s.parts));
    p->epoch.resize(std::size_t(s.parts));
    p->writeLocks = std::make_unique<std::mutex[]>(std::size_t(s.parts));
    p->digests.emplace_back();
    for (int n = 1; n <= s.parts; ++n) {
        std::error_code error;
        p->present[std::size_t(n - 1)] = fs::exists(markerFile(*p, n), error);
    }
    slot = p;
    queueForHashing(slot);
    return slot;
}

void UploadHost::queueForHashing(const std::shared_ptr<Progress>& p) {
    const int next = p->hashedParts() + 1;
    if (p->queued || next > p->session.parts || !p->present[std::size_t(next - 1)])
        return;
    p->queued = true;
    m_hashQueue.push_back(p);
    m_stateChanged.notify_all();
}

void UploadHost::invalidate(Progress& p, int number) {
    const auto i = std::size_t(number - 1);
    ++p.epoch[i];
    if (p.present[i]) {
        p.present[i] = 0;
        std::error_code ignored;
        fs::remove(markerFile(p, number), ignored);
    }
    // The states after part n - 1 and before stay good.
    if (p.hashedParts() >= number)
        p.digests.resize(std::size_t(number));
    m_stateChanged.notify_all();
}

bool UploadHost::beginPart(const std::shared_ptr<Progress>& p, int number, std::uint64_t& epoch) {
    std::lock_guard write(p->writeLocks[number - 1]);
    std::lock_guard lock(m_stateMutex);
    if (p->closed)
        return false;
    invalidate(*p, number);
    epoch = p->epoch[std::size_t(number - 1)];
    return true;
}

UploadHost::PartEnd UploadHost::endPart(const std::shared_ptr<Progress>& p, int number, std::uint64_t epoch,
                                        bool whole) {
    std::lock_guard lock(m_stateMutex);
    const auto i = std::size_t(number - 1);
    if (p->epoch[i] != epoch)
        return PartEnd::Superseded;
    if (!whole)
        return PartEnd::NotCounted;
    // The marker comes after the bytes: on disk, a marker always means a whole part.
    if (!std::ofstream(markerFile(*p, number), std::ios::binary | std::ios::trunc))
        return PartEnd::Failed;
    p->present[i] = 1;
    queueForHashing(p);
    m_stateChanged.notify_all();
    return PartEnd::Counted;
}

bool UploadHost::hashPart(const Progress& p, int number, Md5& md5) const {
    const int fd = ::open(p.dataFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(kIoBlock);
    std::int64_t offset = std::int64_t(number - 1) * p.session.chunkSize;
    std::int64_t left = p.session.partLength(number);
    while (left > 0 && !m_stopping) {
        const ssize_t n =
            ::pread(fd, buffer.data(), std::size_t(std::min<std::int64_t>(left, kIoBlock)), off_t(offset));
        if (n <= 0)
            break;
        md5.add(buffer.data(), std::size_t(n));
        offset += n;
        left -= n;
    }
    ::close(fd);
    return left == 0;
}

void UploadHost::hashLoop() {
    for (;;) {
        std::shared_ptr<Progress> p;
        int number = 0;
        std::uint64_t epoch = 0;
        std::optional<Md5> md5;
        {
            std::unique_lock lock(m_stateMutex);
            m_stateChanged.wait(lock, [this] { return m_stopping || !m_hashQueue.empty(); });
            if (m_stopping)
                return;
            p = std::move(m_hashQueue.front());
            m_hashQueue.pop_front();
            p->queued = false;
            number = p->hashedParts() + 1;
            if (number > p->session.parts || !p->present[std::size_t(number - 1)])
                continue;
            epoch = p->epoch[std::size_t(number - 1)];
            md5 = p->digests.back();
        }
        // Read outside the lock: a body for this part that starts meanwhile changes its epoch, and
        // the result is then dropped.
        const bool read = hashPart(*p, number, *md5);
        if (m_stopping)
            return;
        std::lock_guard write(p->writeLocks[number - 1]);
        std::lock_guard lock(m_stateMutex);
        const auto i = std::size_t(number - 1);
        if (p->epoch[i] != epoch || !p->present[i])
            continue;
        if (!read) {
            // The marker promised bytes the data file does not hold: the part is missing after all.
            invalidate(*p, number);
            continue;
        }
        if (p->hashedParts() == number - 1) {
            p->digests.push_back(std::move(*md5));
            m_stateChanged.notify_all();
        }
        queueForHashing(p);
    }
}

std::unique_ptr<BodyReceiver> UploadHost::openPart(const httplib::Request& req, httplib::Response& res,
                                                   const std::string& uploadId,
                                                   const std::string& numberText) {
    const auto number = parseCount(numberText);
    const auto expires = parseCount(req.get_param_value("expires"));
    const std::string signature = req.get_param_value("signature");
    if (!number || !expires || *number > 100000 ||
        !crypto::equalConstantTime(signature, urlSignature(uploadId, int(*number), *expires))) {
        http::httpError(res, 403, "地址无效", "bad signature");
        return nullptr;
    }
    if (*expires < std::int64_t(std::time(nullptr))) {
        http::httpError(res, 403, "地址已过期", "expired");
        return nullptr;
    }
    const auto s = session(uploadId);
    if (!s || *number < 1 || *number > s->parts) {
        http::httpError(res, 404, "上传会话不存在", "no such part");
        return nullptr;
    }
    const std::int64_t expected = s->partLength(int(*number));
    if (req.get_header_value("Content-Length") != std::to_string(expected)) {
        http::httpError(res, 400, "分片长度错误", "part length mismatch");
        return nullptr;
    }
    touch(s->uploadId);
    auto p = progress(*s);
    if (!p) {
        http::httpError(res, 404, "上传会话不存在", "no such part");
        return nullptr;
    }
    return std::make_unique<PartReceiver>(*this, std::move(p), int(*number));
}

void UploadHost::sweepLoop() {
    // Often enough that a session is gone soon after its lifetime, at most once a minute.
    const auto interval = std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_sessionLifetime) / 4, std::chrono::milliseconds(50),
        std::chrono::milliseconds(60000));
    std::unique_lock lock(m_stateMutex);
    while (!m_stateChanged.wait_for(lock, interval, [this] { return m_stopping.load(); })) {
        lock.unlock();
        try {
            sweep();
        } catch (const std::exception&) {
            // A busy database or a file that cannot go now: the next pass tries again.
        }
        lock.lock();
    }
}

void UploadHost::sweep() {
    const std::int64_t before = staleBefore();
    for (const auto& row :
         m_ctx.db.query("SELECT upload_id FROM upload_sessions WHERE touched_at < ?", {before})) {
        const std::string uploadId = Database::asText(row[0]);
        std::lock_guard lock(m_stateMutex);
        const auto it = m_progress.find(uploadId);
        if (it != m_progress.end() && it->second->committing)
            continue;
        // Used again since the query: it stays.
        if (m_ctx.db.execute("DELETE FROM upload_sessions WHERE upload_id = ? AND touched_at < ?",
                             {uploadId, before}) == 0)
            continue;
        if (it != m_progress.end()) {
            it->second->closed = true; // a body still arriving for it writes nothing more
            m_progress.erase(it);
        }
        std::error_code ignored;
        fs::remove_all(sessionDir(uploadId), ignored);
    }
    m_ctx.db.execute("DELETE FROM upload_tickets WHERE created_at < ? AND fid NOT IN (SELECT fid FROM upload_sessions)",
                     {before});
}

void UploadHost::removeOrphans() {
    std::set<std::string> live;
    for (const auto& row : m_ctx.db.query("SELECT upload_id FROM upload_sessions"))
        live.insert(Database::asText(row[0]));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_partsDir, error)) {
        if (!live.count(entry.path().filename().string())) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

void UploadHost::commit(const httplib::Request& req, httplib::Response& res) {
    auto s = session(req.get_param_value("uploadId"));
    if (!s || s->fileName != req.get_param_value("fileName"))
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    touch(s->uploadId);
    const auto p = progress(*s);
    if (!p)
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    // One commit of a session at a time, so that two cannot both deliver it; commits of other
    // sessions (and everything else) go on meanwhile, however long this one takes.
    {
        std::unique_lock lock(m_stateMutex);
        m_stateChanged.wait(lock, [&] { return m_stopping || !p->committing; });
        if (m_stopping)
            return http::httpError(res, 503, "服务器正在停止", "stopping");
        p->committing = true;
    }
    struct Release {
        UploadHost& host;
        Progress& p;
        ~Release() {
            {
                std::lock_guard lock(host.m_stateMutex);
                p.committing = false;
            }
            host.m_stateChanged.notify_all();
        }
    } release{*this, *p};
    // A commit that waited for another may find the session delivered by it.
    s = session(s->uploadId);
    if (!s)
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    std::string md5;
    {
        // Usually the hasher is at most a few parts behind the last part to arrive; after a
        // restart it hashes the whole data file.
        std::unique_lock lock(m_stateMutex);
        m_stateChanged.wait(lock, [&] { return m_stopping || !p->complete() || p->hashedParts() == s->parts; });
        if (m_stopping)
            return http::httpError(res, 503, "服务器正在停止", "stopping");
        if (!p->complete())
            return http::fail(res, kCodeIncomplete, "分片不完整");
        md5 = p->digests.back().hex();
        p->closed = true;
    }
    const auto reopen = [&] {
        std::lock_guard lock(m_stateMutex);
        p->closed = false;
    };
    std::error_code error;
    const auto size = fs::file_size(p->dataFile, error);
    if (error || std::int64_t(size) != s->size || md5 != s->md5) {
        reopen();
        return http::fail(res, kCodeMismatch, "文件校验失败");
    }
    const auto t = ticket(s->fid);
    if (!t) {
        reopen();
        return http::fail(res, kCodeBadTicket, "上传凭证无效");
    }
    if (!m_ctx.faultPoint("store:commit:" + s->uploadId)) {
        reopen();
        return http::httpError(res, 503, "服务器正在停止", "stopping");
    }
    std::string key;
    try {
        key = m_files.adoptContent(p->dataFile);
    } catch (const std::exception&) {
        reopen();
        throw;
    }
    // The data file goes back to the session when the content is not filed, so that a later
    // commit can file it.
    const auto putBack = [&] {
        fs::rename(m_files.contentFile(key), p->dataFile, error);
        reopen();
    };
    try {
        if (!deliver(*t, s->fid, key)) {
            putBack();
            return http::fail(res, kCodeBadTicket, "上传凭证无效");
        }
    } catch (const std::exception& e) {
        putBack();
        if (!dynamic_cast<const FileStoreError*>(&e))
            throw;
        return http::fail(res, kCodeNotStored, e.what());
    }
    m_ctx.db.execute("INSERT OR IGNORE INTO upload_blobs (md5, size, content_key) VALUES (?, ?, ?)",
                     {s->md5, s->size, key});
    m_ctx.db.execute("DELETE FROM upload_sessions WHERE upload_id = ?", {s->uploadId});
    {
        std::lock_guard lock(m_stateMutex);
        m_progress.erase(s->uploadId);
    }
    fs::remove_all(p->dir, error);
    http::sendJson(res, 200, http::envelope(kCodeDone, "成功"));
}

} // namespace

void installUploadRoutes(Router& router, ServerContext& ctx, FileStore& files, std::chrono::seconds urlLifetime,
                         std::chrono::seconds sessionLifetime) {
    auto host = std::make_shared<UploadHost>(ctx, files, urlLifetime, sessionLifetime);
    const std::string store = kStoragePrefix;
    router.add("POST", std::string(kApiPrefix) + "/files/findFile",
               [host](const httplib::Request& req, httplib::Response& res) { host->findFile(req, res); });
    router.add("POST", store + "/initMultiUpload",
               [host](const httplib::Request& req, httplib::Response& res) { host->initMultiUpload(req, res); });
    router.add("GET", store + "/getMultiUploadUrls2",
               [host](const httplib::Request& req, httplib::Response& res) { host->uploadUrls(req, res); });
    router.add("POST", store + "/commitMultiUploadFile",
               [host](const httplib::Request& req, httplib::Response& res) { host->commit(req, res); });
    router.addStreamed("PUT", store + "/part/([0-9a-f]{32})/([0-9]{1,6})",
                       [host](const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
                           return host->openPart(req, res, m[1].str(), m[2].str());
                       });
}

} // namespace zelvo::dev
