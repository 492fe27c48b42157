#include "UploadRoutes.h"

#include "Crypto.h"
#include "Database.h"
#include "FileStore.h"
#include "Http.h"
#include "Router.h"
#include "ServerContext.h"
#include "Tokens.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kStoragePrefix = "/store";
constexpr std::int64_t kTenMiB = 10LL * 1024 * 1024;

// Answer codes of the storage host (the client reads only 0 and 1 as success).
constexpr int kCodeDone = 0;
constexpr int kCodeSession = 1;
constexpr int kCodeBadTicket = 2;
constexpr int kCodeNoSession = 3;
constexpr int kCodeIncomplete = 4;
constexpr int kCodeMismatch = 5;
constexpr int kCodeNotStored = 6;

const char* kSchema = R"(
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
    md5 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS upload_sessions (
    upload_id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    fid TEXT NOT NULL,
    size INTEGER NOT NULL,
    md5 TEXT NOT NULL,
    chunk_size INTEGER NOT NULL,
    parts INTEGER NOT NULL
);
)";

std::string originOf(const httplib::Request& req) {
    const std::string& host = req.local_addr;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(req.local_port);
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

class UploadHost {
public:
    UploadHost(ServerContext& ctx, FileStore& files, std::chrono::seconds urlLifetime)
        : m_ctx(ctx), m_files(files), m_urlLifetime(urlLifetime), m_secret(crypto::randomHex(32)),
          m_partsDir((fs::path(ctx.dataDir) / "uploads").string()) {
        m_ctx.db.exec(kSchema);
        fs::create_directories(m_partsDir);
    }

    void findFile(const httplib::Request& req, httplib::Response& res);
    void initMultiUpload(const httplib::Request& req, httplib::Response& res);
    void uploadUrls(const httplib::Request& req, httplib::Response& res);
    void putPart(const httplib::Request& req, httplib::Response& res, const std::string& uploadId,
                 const std::string& number);
    void commit(const httplib::Request& req, httplib::Response& res);

private:
    std::optional<std::string> knownContent(const std::string& md5, std::int64_t size) const;
    std::optional<Ticket> ticket(const std::string& fid) const;
    std::optional<Session> session(const std::string& uploadId) const;
    std::string partFile(const std::string& uploadId, int number) const {
        return (fs::path(m_partsDir) / uploadId / std::to_string(number)).string();
    }
    bool hasPart(const Session& s, int number) const {
        std::error_code error;
        const auto size = fs::file_size(partFile(s.uploadId, number), error);
        return !error && std::int64_t(size) == s.partLength(number);
    }
    std::string urlSignature(const std::string& uploadId, int number, std::int64_t expires) const {
        return crypto::sha256Hex(m_secret + "|" + uploadId + "|" + std::to_string(number) + "|" +
                                 std::to_string(expires));
    }
    // Files the finished content into the ticket's folder and forgets the ticket.
    void deliver(const Ticket& t, const std::string& fid, const std::string& contentKey);

    ServerContext& m_ctx;
    FileStore& m_files;
    const std::chrono::seconds m_urlLifetime;
    const std::string m_secret;
    const std::string m_partsDir;
    // Commits join files and move them into place: one at a time, so that two commits of the
    // same session cannot both deliver it.
    std::mutex m_commitMutex;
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
        "SELECT sign, user_id, parent_id, name, size, md5 FROM upload_tickets WHERE fid = ?", {fid});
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
                                     "WHERE upload_id = ?",
                                     {uploadId});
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

void UploadHost::deliver(const Ticket& t, const std::string& fid, const std::string& contentKey) {
    m_files.createFileFromContent(t.userId, t.parentId, t.name, contentKey, t.size);
    m_ctx.db.execute("DELETE FROM upload_tickets WHERE fid = ?", {fid});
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
            m_ctx.db.execute("INSERT INTO upload_tickets (fid, sign, user_id, parent_id, name, size, md5) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {fid, sign, *userId,
                              *parent ? Database::Value(**parent) : Database::Value(nullptr), *name,
                              std::int64_t(*size), *md5});
            file["uploadStatus"] = false;
            file["url"] = originOf(req) + kStoragePrefix;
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
    if (!t || !crypto::equalConstantTime(t->sign, sign) || !size || *size != t->size ||
        req.get_param_value("md5") != t->md5 || req.get_param_value("uid") != std::to_string(t->userId))
        return http::fail(res, kCodeBadTicket, "上传凭证无效");
    try {
        if (const auto key = knownContent(t->md5, t->size)) {
            deliver(*t, fid, *key);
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
    fs::create_directories(fs::path(m_partsDir) / s.uploadId);
    m_ctx.db.execute("INSERT INTO upload_sessions (upload_id, file_name, fid, size, md5, chunk_size, parts) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {s.uploadId, s.fileName, s.fid, s.size, s.md5, s.chunkSize, std::int64_t(s.parts)});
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
    ordered_json urls = ordered_json::object();
    for (int n = 1; n <= s->parts; ++n) {
        if (hasPart(*s, n))
            continue;
        urls["partNumber_" + std::to_string(n)] = {
            {"requestUrl", "/part/" + s->uploadId + "/" + std::to_string(n) + "?expires=" +
                               std::to_string(expires) + "&signature=" + urlSignature(s->uploadId, n, expires)}};
    }
    ordered_json data;
    data["uploadUrls"] = std::move(urls);
    http::sendJson(res, 200, http::envelope(kCodeSession, "成功", std::move(data)));
}

void UploadHost::putPart(const httplib::Request& req, httplib::Response& res, const std::string& uploadId,
                         const std::string& numberText) {
    const auto number = parseCount(numberText);
    const auto expires = parseCount(req.get_param_value("expires"));
    const std::string signature = req.get_param_value("signature");
    if (!number || !expires || *number > 100000 ||
        !crypto::equalConstantTime(signature, urlSignature(uploadId, int(*number), *expires)))
        return http::httpError(res, 403, "地址无效", "bad signature");
    if (*expires < std::int64_t(std::time(nullptr)))
        return http::httpError(res, 403, "地址已过期", "expired");
    const auto s = session(uploadId);
    if (!s || *number < 1 || *number > s->parts)
        return http::httpError(res, 404, "上传会话不存在", "no such part");
    const std::int64_t expected = s->partLength(int(*number));
    const std::string declared = req.get_header_value("Content-Length");
    if (std::int64_t(req.body.size()) != expected || declared != std::to_string(expected))
        return http::httpError(res, 400, "分片长度错误", "part length mismatch");
    // Written aside and renamed, so that an interrupted write never counts as a received part.
    const std::string path = partFile(uploadId, int(*number));
    const std::string temp = path + "." + crypto::randomHex(4) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(req.body.data(), std::streamsize(req.body.size()));
        if (!out)
            return http::httpError(res, 500, "写入失败", "cannot write part");
    }
    fs::rename(temp, path);
    res.status = 200;
}

void UploadHost::commit(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(m_commitMutex);
    const auto s = session(req.get_param_value("uploadId"));
    if (!s || s->fileName != req.get_param_value("fileName"))
        return http::fail(res, kCodeNoSession, "上传会话不存在");
    for (int n = 1; n <= s->parts; ++n)
        if (!hasPart(*s, n))
            return http::fail(res, kCodeIncomplete, "分片不完整");

    // Join the parts in order and check the result against what init announced.
    const std::string joined = (fs::path(m_partsDir) / (s->uploadId + ".joined")).string();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
    std::int64_t total = 0;
    {
        std::ofstream out(joined, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer(1 << 20);
        for (int n = 1; n <= s->parts; ++n) {
            std::ifstream in(partFile(s->uploadId, n), std::ios::binary);
            while (in) {
                in.read(buffer.data(), std::streamsize(buffer.size()));
                const auto got = in.gcount();
                if (got <= 0)
                    break;
                EVP_DigestUpdate(md.get(), buffer.data(), std::size_t(got));
                out.write(buffer.data(), got);
                total += got;
            }
        }
        if (!out)
            return http::fail(res, kCodeNotStored, "写入失败");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(md.get(), digest, &digestLength);
    const std::string md5 = crypto::toHex(std::string(reinterpret_cast<char*>(digest), digestLength));
    std::error_code ignored;
    if (total != s->size || md5 != s->md5) {
        fs::remove(joined, ignored);
        return http::fail(res, kCodeMismatch, "文件校验失败");
    }
    const auto t = ticket(s->fid);
    if (!t) {
        fs::remove(joined, ignored);
        return http::fail(res, kCodeBadTicket, "上传凭证无效");
    }
    try {
        const std::string key = m_files.adoptContent(joined);
        m_ctx.db.execute("INSERT OR IGNORE INTO upload_blobs (md5, size, content_key) VALUES (?, ?, ?)",
                         {s->md5, s->size, key});
        deliver(*t, s->fid, key);
    } catch (const FileStoreError& e) {
        fs::remove(joined, ignored);
        return http::fail(res, kCodeNotStored, e.what());
    }
    m_ctx.db.execute("DELETE FROM upload_sessions WHERE upload_id = ?", {s->uploadId});
    fs::remove_all(fs::path(m_partsDir) / s->uploadId, ignored);
    http::sendJson(res, 200, http::envelope(kCodeDone, "成功"));
}

} // namespace

void installUploadRoutes(Router& router, ServerContext& ctx, FileStore& files, std::chrono::seconds urlLifetime) {
    auto host = std::make_shared<UploadHost>(ctx, files, urlLifetime);
    const std::string store = kStoragePrefix;
    router.add("POST", std::string(kApiPrefix) + "/files/findFile",
               [host](const httplib::Request& req, httplib::Response& res) { host->findFile(req, res); });
    router.add("POST", store + "/initMultiUpload",
               [host](const httplib::Request& req, httplib::Response& res) { host->initMultiUpload(req, res); });
    router.add("GET", store + "/getMultiUploadUrls2",
               [host](const httplib::Request& req, httplib::Response& res) { host->uploadUrls(req, res); });
    router.add("POST", store + "/commitMultiUploadFile",
               [host](const httplib::Request& req, httplib::Response& res) { host->commit(req, res); });
    router.addPattern("PUT", store + "/part/([0-9a-f]{32})/([0-9]{1,6})",
                      [host](const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
                          host->putPart(req, res, m[1].str(), m[2].str());
                      });
}

} // namespace zelvo::dev
