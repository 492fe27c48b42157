/*
 * Registers the HTTP routes through which users list, change, delete and download their files. The
 * signed-in POST routes read their fields from the JSON body, call FileStore with the caller's
 * user id and wrap the result in an envelope; a bad id or missing entry leaves the handler as a
 * FileStoreError. The GET routes need no sign-in, because the address itself carries the right to
 * read: a signature with an expiry, or a token. POST answers hand out those addresses, and the GET
 * handlers check or resolve them before ending in serveFile. The handlers keep references to the
 * FileStore, so it must outlive the router.
 */
#include "FileRoutes.h"

#include "ServiceTexts.h"

#include "Crypto.h"
#include "FileStore.h"
#include "Http.h"
#include "Router.h"
#include "SignedInRoutes.h"
#include "ServerContext.h"
#include "Tokens.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>

namespace zelvo::dev {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;


// The address this request reached, so that handed-out links point back at this server.
std::string percentEncode(const std::string& text) {
    // Works byte by byte and keeps only letters, digits and "-_.~". A space becomes "%20" and "/"
    // becomes "%2F", so a file name always stays one path segment; a UTF-8 character yields one
    // escape for each of its bytes.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: with a signed char, a byte from 0x80 up would be negative and c
    // >> 4 would index before the start of hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High half first: 0x2F gives hex[2] and hex[15], that is "2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The one JSON shape of an entry, shared by the lists, createFolder and getFileInfo. Ids go out as
// decimal text, and ordered_json keeps the keys in the order they are set here.
ordered_json record(const FileNode& n, const std::string& origin) {
    ordered_json r;
    r["ID"] = std::to_string(n.id);
    r["name"] = n.name;
    r["type"] = n.type;
    r["size"] = n.size;
    r["category"] = n.category;
    r["CreatedAt"] = n.createdAt;
    // An entry without a parent reports "-1" rather than null.
    r["parentId"] = n.parentId ? std::to_string(*n.parentId) : std::string("-1");
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type for null and text.
    r["thumbnail"] =
        n.thumbToken.empty() ? ordered_json(nullptr) : ordered_json(origin + "/thumb/" + n.thumbToken);
    // Stays null in every record; a client gets a download address from "/files/downFilePc".
    r["downloadUrl"] = nullptr;
    r["isDirect"] = n.isDirect ? 1 : 0;
    return r;
}

// Gives a path without an origin, since getFileDirectUrl reports the origin separately in "hosts".
// The "/dl" route looks at the token alone, so the name at the end does not affect which file is
// found.
std::string contentPath(const std::string& token, const std::string& name) {
    return "/dl/" + token + "/" + percentEncode(name);
}

// Goes by the text after the last dot, in lower case: "Photo.JPG" gives "image/jpeg", while
// "a.tar.gz" is looked up as "gz", is not in the table and falls back to
// "application/octet-stream". A name without a dot, or ending in one, takes the same fallback.
std::string mimeFor(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // The cast matters for names with non-ASCII bytes: std::tolower is undefined for negative
    // values other than EOF.
    for (auto& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> types{{"png", "image/png"},
                                                          {"jpg", "image/jpeg"},
                                                          {"jpeg", "image/jpeg"},
                                                          {"gif", "image/gif"},
                                                          {"bmp", "image/bmp"},
                                                          {"webp", "image/webp"},
                                                          {"wav", "audio/wav"},
                                                          {"mp3", "audio/mpeg"},
                                                          {"flac", "audio/flac"},
                                                          {"mp4", "video/mp4"},
                                                          {"mkv", "video/x-matroska"},
                                                          {"txt", "text/plain; charset=utf-8"},
                                                          {"md", "text/markdown; charset=utf-8"},
                                                          {"json", "application/json"},
                                                          {"html", "text/html; charset=utf-8"},
                                                          {"pdf", "application/pdf"},
                                                          {"zip", "application/zip"}};
    const auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Streams a content file, or the one byte range asked for (206 with Content-Range; 416 when it
// lies outside the file). httplib 0.11 would cut ranges itself but neither clamps an end past
// the file nor refuses a start past it, so the ranges are taken here and cleared for httplib.
// Several ranges at once are answered with the whole file, as HTTP allows.
void serveFile(const httplib::Request& req, const FileStore::Served& served, httplib::Response& res,
               const FileStore& files) {
    // The size comes from the store's entry, not from the file on disk; all range arithmetic and
    // the announced length rest on it.
    const std::int64_t size = served.size;
    std::int64_t offset = 0;
    std::int64_t length = size;
    if (req.ranges.size() == 1) {
        const auto [first, last] = req.ranges.front();
        bool satisfiable = true;
        // httplib gives a negative first for a suffix range. For a file of 2000 bytes,
        // "bytes=-500" gives length 500 and offset 1500; "bytes=-5000" is cut to length 2000 and
        // offset 0. An empty file cannot satisfy a suffix range.
        if (first < 0) { // the last `last` bytes
            satisfiable = last > 0 && size > 0;
            length = std::min<std::int64_t>(last, size);
            offset = size - length;
        } else {
            // A missing end arrives as a negative last and means up to the end of the file. With
            // size 1000, "200-5000" and "200-" both give end 999 and length 800, while a start of
            // 1000 is refused because the last valid position is 999.
            const std::int64_t end = (last < 0 || last >= size) ? size - 1 : last;
            satisfiable = first < size && end >= first;
            offset = first;
            length = end - first + 1;
        }
        if (!satisfiable) {
            // Cleared on this early return as well, because httplib looks at the ranges again when
            // it writes the answer.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                            std::to_string(offset + length - 1) + "/" + std::to_string(size));
    }
    // The request object is httplib's own, not const; it reads the ranges again when writing.
    const_cast<httplib::Request&>(req).ranges.clear();
    // The provider below runs after this function has returned, so the stream must live in the
    // lambda. It is held by shared_ptr because httplib keeps the provider in a std::function,
    // which needs a copyable callable, and an ifstream can only be moved.
    auto in = std::make_shared<std::ifstream>(served.path, std::ios::binary);
    if (!*in)
        return http::httpError(res, 404, kMsgNotFound, "content missing");
    res.set_header("Accept-Ranges", "bytes");
    // Only an empty file gets here: a range that passed the checks above covers at least one byte.
    if (length == 0)
        return res.set_content(std::string(), mimeFor(served.name));
    // httplib calls the provider repeatedly until it has sent length bytes. Here `at` counts from
    // the start of the answer's body and `n` is how much is still wanted.
    res.set_content_provider(std::size_t(length), mimeFor(served.name),
                             [in, offset, &files](std::size_t at, std::size_t n, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 // A read that ran into the end of the file leaves failbit set,
                                 // and seekg would then do nothing; clearing comes first.
                                 in->clear();
                                 // Turns the position in the body into one in the file: for a
                                 // range starting at 1000000, at = 65536 reads from 1065536.
                                 in->seekg(std::streamoff(offset + std::int64_t(at)));
                                 in->read(buffer, std::streamsize(std::min(n, sizeof buffer)));
                                 const auto got = in->gcount();
                                 // Reached when the file on disk is shorter than the recorded size
                                 // or cannot be read. Returning false ends the transfer; returning
                                 // true without progress would have httplib ask for the same bytes
                                 // again.
                                 if (got <= 0)
                                     return false;
                                 sink.write(buffer, std::size_t(got));
                                 files.countServed(std::size_t(got));
                                 return true;
                             });
}

// Download addresses: the entry and an expiry, signed with a key of this server's run. Unlike a
// direct link they need no stored token, and one handed out cannot be used past its expiry.
class DownloadSigner {
public:
    // The key is drawn anew for each signer, so addresses do not survive a restart of the server.
    explicit DownloadSigner(std::chrono::seconds lifetime) : m_key(crypto::randomBytes(32)), m_lifetime(lifetime) {}

    // The signature covers the id and the expiry but not the name, so renaming the entry leaves an
    // address usable. With a lifetime of 21600 seconds, an address made at time 1000000 carries
    // expires=1021600.
    std::string address(const std::string& origin, const FileNode& node) const {
        const std::int64_t expires = std::int64_t(std::time(nullptr)) + std::int64_t(m_lifetime.count());
        return origin + "/download/" + std::to_string(node.id) + "/" + percentEncode(node.name) +
               "?expires=" + std::to_string(expires) + "&signature=" + signature(node.id, expires);
    }

    // Two separate failures, so that the download route can tell a client its address has run out
    // rather than that it is wrong.
    enum class Check { Valid, Invalid, Expired };
    Check check(const std::string& idText, const std::string& expiresText, const std::string& signatureText) const {
        // Eighteen digits always fit a signed 64-bit integer, so the std::stoll calls below cannot
        // overflow. Empty text, on which stoll would throw, and signs or spaces, which it would
        // accept, are refused too.
        const auto digits = [](const std::string& text) {
            return !text.empty() && text.size() <= 18 &&
                   std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(idText) || !digits(expiresText))
            return Check::Invalid;
        const std::int64_t expires = std::stoll(expiresText);
        // The signature is checked before the expiry, so Expired is answered only for an address
        // this signer really made; a changed expiry counts as Invalid.
        if (!crypto::equalConstantTime(signatureText, signature(std::stoll(idText), expires)))
            return Check::Invalid;
        // The second named in the address still counts: expires = 1000 is valid at time 1000 and
        // expired at 1001.
        return expires < std::int64_t(std::time(nullptr)) ? Check::Expired : Check::Valid;
    }

private:
    // The separators keep the two numbers apart: id 1 with expiry 23 signs "download|1|23", id 12
    // with expiry 3 signs "download|12|3". Without them both would sign the same text.
    std::string signature(std::int64_t id, std::int64_t expires) const {
        return crypto::hmacSha256Hex(m_key, "download|" + std::to_string(id) + "|" + std::to_string(expires));
    }

    // Neither member changes after construction, so the server's threads can share one signer
    // without a lock.
    const std::string m_key;
    const std::chrono::seconds m_lifetime;
};

// Text that is no folder id throws instead of giving an empty optional, so callers never mistake
// bad input for a result without a folder.
std::optional<std::int64_t> folderField(const json& body, const char* key) {
    const auto parsed = FileStore::parseFolderId(route::text(body, key));
    if (!parsed)
        throw FileStoreError(FileStore::kNotFound, kMsgFolderNotFound);
    return *parsed;
}

// Counterpart of folderField for fields that must name an entry: the result is a plain id, and
// anything unparsable is reported as not found.
std::int64_t entryField(const json& body, const char* key) {
    const auto parsed = FileStore::parseEntryId(route::text(body, key));
    if (!parsed)
        throw FileStoreError(FileStore::kNotFound, kMsgNotFound);
    return *parsed;
}

// The total is taken from the store's page, not from the length of the list, so the two can differ
// when a page holds only part of the result.
ordered_json listData(const FileStore::Page& page, const std::string& origin) {
    ordered_json list = ordered_json::array();
    for (const auto& node : page.items)
        list.push_back(record(node, origin));
    ordered_json data;
    data["list"] = std::move(list);
    data["total"] = page.total;
    return data;
}

} // namespace

void installFileRoutes(Router& router, ServerContext& ctx, FileStore& files,
                       std::chrono::seconds downloadUrlLifetime) {
    // One signer serves all handlers, each holding a shared_ptr to it. The routes that make
    // addresses and the one that checks them must use the same key, or every download would be
    // refused.
    const auto signer = std::make_shared<const DownloadSigner>(downloadUrlLifetime);
    router.add("POST", route::api("/files/getFilesList"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto folder = folderField(c.body, "parentId");
                   const int page = route::page(c.body, "page");
                   const int pageSize = route::page(c.body, "pageSize");
                   std::string keyword;
                   // The search text is optional: without "name" the keyword stays empty and the
                   // field is not read at all.
                   if (c.body.contains("name")) {
                       keyword = route::text(c.body, "name");
                   }
                   const auto result = files.list(c.userId, folder, page, pageSize, keyword);
                   http::ok(c.res, "获取成功", listData(result, http::originOf(c.req)));
               }));

    router.add("POST", route::api("/files/getFoldersList"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto folder = folderField(c.body, "parentId");
                   const int page = route::page(c.body, "page");
                   const int pageSize = route::page(c.body, "pageSize");
                   // The same store call as getFilesList, but with no keyword and with the last
                   // argument set to ask for folders.
                   const auto result = files.list(c.userId, folder, page, pageSize, {}, true);
                   http::ok(c.res, "获取成功", listData(result, http::originOf(c.req)));
               }));

    router.add("POST", route::api("/files/createFolder"), route::signedIn(ctx, [&files](route::Call c) {
                   const std::string name = route::text(c.body, "name");
                   const auto parent = folderField(c.body, "parentId");
                   const auto node = files.createFolder(c.userId, parent, name);
                   http::ok(c.res, "创建成功", record(node, http::originOf(c.req)));
               }));

    router.add("POST", route::api("/files/updateFileName"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto id = entryField(c.body, "ID");
                   // The folder the client shows; the entry's own folder is what counts here.
                   route::text(c.body, "parentId");
                   files.rename(c.userId, id, route::text(c.body, "name"));
                   http::ok(c.res, "重命名成功");
               }));

    router.add("POST", route::api("/files/deleteFilesByIds"), route::signedIn(ctx, [&files](route::Call c) {
                   // Deletion has two stages: this one trashes the entries, after which
                   // recycleRecycleBinByIds can restore them or deleteRecycleBinByIds purge them.
                   files.trash(c.userId, route::ids(c.body, "ids", kMsgNotFound));
                   http::ok(c.res, "删除成功");
               }));

    router.add("POST", route::api("/files/moveFiles"), route::signedIn(ctx, [&files](route::Call c) {
                   // Read into a local first, because C++ does not fix the order in which
                   // arguments are evaluated; with both fields bad, the error about the ids
                   // reliably comes first. copyFiles does the same.
                   const auto ids = route::ids(c.body, "ids", kMsgNotFound);
                   files.move(c.userId, ids, folderField(c.body, "parentId"));
                   http::ok(c.res, "移动成功");
               }));

    router.add("POST", route::api("/files/copyFiles"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto ids = route::ids(c.body, "ids", kMsgNotFound);
                   files.copy(c.userId, ids, folderField(c.body, "parentId"));
                   http::ok(c.res, "复制成功");
               }));

    router.add("POST", route::api("/files/getFileInfo"), route::signedIn(ctx, [&files, signer](route::Call c) {
                   const auto id = entryField(c.body, "fid");
                   const auto node = files.find(c.userId, id);
                   if (!node)
                       throw FileStoreError(FileStore::kNotFound, kMsgNotFound);
                   const std::string origin = http::originOf(c.req);
                   ordered_json data = record(*node, origin);
                   // Type 1 is also what downFilePc demands before it gives an address. The
                   // category picks the key: 1 "image", 2 "audio", 3 "video"; other entries are
                   // answered with the plain record.
                   if (node->type == 1) {
                       const std::string address = signer->address(origin, *node);
                       if (node->category == 1)
                           data["image"] = address;
                       else if (node->category == 2)
                           data["audio"] = address;
                       else if (node->category == 3)
                           data["video"] = address;
                   }
                   http::ok(c.res, "获取成功", std::move(data));
               }));

    router.add("POST", route::api("/files/getFileDirectUrl"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto id = entryField(c.body, "fid");
                   // Looked up before a token is requested: it supplies the name for the path and
                   // turns an unknown id into a not-found error.
                   const auto node = files.find(c.userId, id);
                   if (!node)
                       throw FileStoreError(FileStore::kNotFound, kMsgNotFound);
                   const std::string token = files.contentToken(c.userId, id, true);
                   ordered_json data;
                   data["hosts"] = ordered_json::array({http::originOf(c.req)});
                   data["url"] = contentPath(token, node->name);
                   http::ok(c.res, "获取成功", std::move(data));
               }));

    // The download address of a file: a content address this server serves itself (with ranges,
    // so that a download engine can fetch it over many connections and resume it).
    router.add("POST", route::api("/files/downFilePc"), route::signedIn(ctx, [&files, signer](route::Call c) {
                   const auto id = entryField(c.body, "id");
                   const auto node = files.find(c.userId, id);
                   // An entry of another type is answered like a missing one, since it has no
                   // content to download.
                   if (!node || node->type != 1)
                       throw FileStoreError(FileStore::kNotFound, kMsgNotFound);
                   ordered_json data;
                   // Signed anew on each call, so asking again gives a full lifetime.
                   data["url"] = signer->address(http::originOf(c.req), *node);
                   http::ok(c.res, "获取成功", std::move(data));
               }));

    router.add("POST", route::api("/files/getRecycleBinList"), route::signedIn(ctx, [&files](route::Call c) {
                   const int page = route::page(c.body, "page");
                   const int pageSize = route::page(c.body, "pageSize");
                   http::ok(c.res, "获取成功",
                            listData(files.listRecycleBin(c.userId, page, pageSize), http::originOf(c.req)));
               }));

    router.add("POST", route::api("/files/recycleRecycleBinByIds"), route::signedIn(ctx, [&files](route::Call c) {
                   files.restore(c.userId, route::ids(c.body, "ids", kMsgNotFound));
                   http::ok(c.res, "恢复成功");
               }));

    router.add("POST", route::api("/files/deleteRecycleBinByIds"), route::signedIn(ctx, [&files](route::Call c) {
                   files.purge(c.userId, route::ids(c.body, "ids", kMsgNotFound));
                   http::ok(c.res, "删除成功");
               }));

    router.add("POST", route::api("/directLink/createCacheTask"), route::signedIn(ctx, [&files](route::Call c) {
                   const auto folder = folderField(c.body, "fid");
                   route::integer(c.body, "type");
                   // Refreshing the links revokes the old ones at once; new ones are made on request.
                   files.revokeDirectLinks(c.userId, folder);
                   ordered_json data;
                   // Just a random text for the answer: the links are already revoked by now, and
                   // no task is recorded under it here.
                   data["taskId"] = crypto::randomHex(8);
                   http::ok(c.res, "任务已提交", std::move(data));
               }));

    // The id is limited to 18 digits as in DownloadSigner::check, so the std::stoll further down
    // cannot throw. The part after the id is optional and ignored.
    router.addPattern("GET", "/download/([0-9]{1,18})(/.*)?",
                      [&files, signer](const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
                          switch (signer->check(m[1].str(), req.get_param_value("expires"),
                                                req.get_param_value("signature"))) {
                          case DownloadSigner::Check::Invalid:
                              return http::httpError(res, 403, "地址无效", "bad signature");
                          case DownloadSigner::Check::Expired:
                              return http::httpError(res, 403, "地址已过期", "expired");
                          case DownloadSigner::Check::Valid:
                              break;
                          }
                          // The file is looked up at request time and by id alone, the signature
                          // standing in for the user. An address that is still valid therefore
                          // gets 404 if its entry no longer resolves.
                          const auto served = files.resolveEntry(std::stoll(m[1].str()));
                          if (!served)
                              return http::httpError(res, 404, kMsgNotFound, "no such file");
                          serveFile(req, *served, res, files);
                      });

    // These links carry no expiry; createCacheTask is the route that revokes them.
    router.addPattern("GET", "/dl/([0-9a-f]{32})(/.*)?",
                      [&files](const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
                          const auto served = files.resolveDirect(m[1].str());
                          if (!served)
                              return http::httpError(res, 404, kMsgNotFound, "unknown link");
                          serveFile(req, *served, res, files);
                      });

    // Nothing may follow the token, which matches the address that record() builds.
    router.addPattern("GET", "/thumb/([0-9a-f]{32})",
                      [&files](const httplib::Request& req, httplib::Response& res, const std::smatch& m) {
                          const auto served = files.resolveThumbnail(m[1].str());
                          if (!served)
                              return http::httpError(res, 404, kMsgNotFound, "unknown thumbnail");
                          // The content type follows the name the store returns, as the address
                          // holds none.
                          serveFile(req, *served, res, files);
                      });
}

} // namespace zelvo::dev
