#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zelvo::dev {

class Database;

// One node of a user's file tree.
struct FileNode {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::optional<std::int64_t> parentId; // none: the root ("-1")
    std::string name;
    int type = 1; // 1 file, 2 folder
    std::int64_t size = 0;
    int category = 0;        // 0 for folders
    std::string createdAt;   // ISO-8601 UTC, "2024-05-01T10:00:00Z"
    std::string contentKey;  // file content on disk (shared by copies); "" for folders
    std::string thumbKey;    // thumbnail content; "" when none
    std::string thumbToken;  // unguessable address part of the thumbnail; "" when none
    std::string directToken; // address part of the content link; "" until one is asked for
    bool isDirect = false;   // a direct link was handed out
    bool trashed = false;
};

// A refused operation: answered with HTTP 200, the code and the message (the client's notice).
class FileStoreError : public std::runtime_error {
public:
    FileStoreError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// The per-user file trees of the dev server in SQLite, with file content in a folder on disk.
// Deleted entries go to the recycle bin table (their subtree stays with them, out of sight).
// Names come from users: they are only ever bound as SQL values and never become paths (content
// files are named by random keys). Thread-safe: every operation holds the database lock.
class FileStore {
public:
    static constexpr int kMaxPageSize = 1000;
    static constexpr std::size_t kMaxNameBytes = 255;

    // Failure codes.
    static constexpr int kInvalid = 20001;    // bad name, page or ids
    static constexpr int kNotFound = 20002;   // unknown, deleted or foreign entry / folder
    static constexpr int kNameTaken = 20003;  // same name in the folder
    static constexpr int kIntoItself = 20004; // move/copy of a folder into itself or below
    static constexpr int kNotAFolder = 20005; // target or parent is a file
    static constexpr int kNoSpace = 20006;    // an upload larger than the account's free space

    FileStore(Database& db, std::string contentDir);

    // "-1" is the root; other ids are decimal. None for anything else.
    static std::optional<std::optional<std::int64_t>> parseFolderId(const std::string& text);
    static std::optional<std::int64_t> parseEntryId(const std::string& text);
    // The service's category of a file name (same rules as the client's classifier).
    static int categoryForName(const std::string& name);

    struct Page {
        std::vector<FileNode> items;
        std::int64_t total = 0;
    };
    // Children of the folder (folders first, then by name), or, with a keyword, the matching
    // entries anywhere below it (case-insensitive substring of the name). Paging through a folder
    // in order costs each page the same: page n+1 starts after the last key of page n.
    Page list(std::int64_t userId, std::optional<std::int64_t> folder, int page, int pageSize,
              const std::string& keyword = {}, bool foldersOnly = false) const;

    FileNode createFolder(std::int64_t userId, std::optional<std::int64_t> parent, const std::string& name);
    // A file with the given content (and an optional thumbnail image).
    FileNode createFile(std::int64_t userId, std::optional<std::int64_t> parent, const std::string& name,
                        const std::string& content, const std::string& thumbnail = {});
    // Many files with the same content in one transaction (for large test folders); names that
    // are taken get a free variant, as with createFile.
    // A file over content already in the content folder (an upload the server knows by its MD5,
    // or one just joined from its parts and adopted with adoptContent()).
    FileNode createFileFromContent(std::int64_t userId, std::optional<std::int64_t> parent,
                                   const std::string& name, const std::string& contentKey, std::int64_t size);
    // Moves a file of the server's data folder into the content folder; returns its content key.
    std::string adoptContent(const std::string& diskPath);
    // Where the content of a key lies on disk.
    std::string contentFile(const std::string& key) const { return contentPath(key); }
    std::vector<FileNode> createFiles(std::int64_t userId, std::optional<std::int64_t> parent,
                                      const std::vector<std::string>& names, const std::string& content);
    void rename(std::int64_t userId, std::int64_t id, const std::string& name);
    // All or nothing: an unknown id refuses the whole request.
    void trash(std::int64_t userId, const std::vector<std::int64_t>& ids);
    void move(std::int64_t userId, const std::vector<std::int64_t>& ids, std::optional<std::int64_t> target);
    void copy(std::int64_t userId, const std::vector<std::int64_t>& ids, std::optional<std::int64_t> target);

    // A live entry of the user (not deleted, not below a deleted folder).
    std::optional<FileNode> find(std::int64_t userId, std::int64_t id) const;
    // The content-link token of a live file, made at the first request. Handing it out as a
    // direct link (rather than as a preview address) marks the file isDirect.
    std::string contentToken(std::int64_t userId, std::int64_t id, bool asDirectLink);

    struct Served {
        std::string path; // content file on disk
        std::string name;
        std::int64_t size = 0;
    };
    // What a direct link or thumbnail address serves; none when unknown or no longer live.
    std::optional<Served> resolveDirect(const std::string& token) const;
    std::optional<Served> resolveThumbnail(const std::string& token) const;
    // What a signed download address of the entry serves; none when it is not a live file.
    std::optional<Served> resolveEntry(std::int64_t id) const;
    // "刷新所有直链" of a folder (none: the whole drive): the direct links of every file below it
    // stop working; the next request for one hands out a new token.
    void revokeDirectLinks(std::int64_t userId, std::optional<std::int64_t> folder);

    // Content bytes sent by the content and thumbnail addresses since the server started (tests
    // compare it with a file's size to see how much of a download was fetched again).
    void countServed(std::size_t bytes) const { m_servedBytes += bytes; }
    std::uint64_t servedBytes() const { return m_servedBytes.load(); }

    // Number of entries in the recycle bin of the user.
    std::int64_t trashedCount(std::int64_t userId) const;

    // The recycle bin, newest deletion first. An item's createdAt is the time it was deleted:
    // that is the date the bin shows.
    Page listRecycleBin(std::int64_t userId, int page, int pageSize) const;
    // Puts entries of the bin back into the folder they were deleted from, or into the root when
    // that folder is gone; a name taken there gets a free variant, as with moves. All or nothing:
    // an id that is not in the user's bin refuses the whole request.
    void restore(std::int64_t userId, const std::vector<std::int64_t>& ids);
    // Deletes entries of the bin for good with everything below them (except entries that sit in
    // the bin on their own), and removes content files no other entry uses. All or nothing.
    void purge(std::int64_t userId, const std::vector<std::int64_t>& ids);
    // Number of content files on disk (for tests of purge).
    std::size_t contentFileCount() const;

    // The demo account's tree: every category, nested folders, a folder of 45 files, images
    // with thumbnails, a playable WAV. Does nothing when the user already has files.
    void seedDemoTree(std::int64_t userId);

private:
    FileNode folderOrThrow(std::int64_t userId, std::optional<std::int64_t> folder) const;
    bool isLive(std::int64_t userId, std::int64_t id) const;
    bool nameTaken(std::int64_t userId, std::optional<std::int64_t> parent, const std::string& name,
                   std::int64_t except = 0) const;
    std::string freeName(std::int64_t userId, std::optional<std::int64_t> parent,
                         const std::string& name) const;
    std::vector<std::int64_t> binEntries(std::int64_t userId, const std::vector<std::int64_t>& ids) const;
    std::vector<std::int64_t> topLevel(std::int64_t userId, const std::vector<std::int64_t>& ids) const;
    bool isInside(std::int64_t userId, std::optional<std::int64_t> folder, std::int64_t ancestor) const;
    std::int64_t insert(const FileNode& node);
    std::string storeContent(const std::string& bytes);
    std::string contentPath(const std::string& key) const;
    Page listChildren(std::int64_t userId, std::optional<std::int64_t> folder, int page, int pageSize,
                      bool foldersOnly) const;

    // Where a page of a folder's listing ended, for the next page to start there. Valid while the
    // database has not changed since (Database::totalChanges()); guarded by the database lock.
    struct PageEnd {
        std::int64_t generation = 0;
        std::int64_t total = 0;
        int type = 0;
        std::string name;
        std::int64_t id = 0;
    };
    using PageKey =
        std::tuple<std::int64_t, std::int64_t, bool, int, int>; // user, folder, folders only, size, page
    mutable std::map<PageKey, PageEnd> m_pageEnds;

    Database& m_db;
    std::string m_contentDir;
    mutable std::atomic<std::uint64_t> m_servedBytes{0};
};

} // namespace zelvo::dev
