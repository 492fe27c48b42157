#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::dev {

class Database;
class FileStore;

// One share of a user's entries.
struct Share {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string name;
    std::string code;      // the unguessable part of the share's address
    std::string pass;      // the extraction code, "" for none
    int isPass = 0;        // 0 none, 1 random, 2 custom (as the client sent it)
    int expireDays = 0;    // as sent, 1 to kPermanentDays; kPermanentDays never expires
    std::string createdAt; // ISO-8601 UTC
    std::string expiredAt; // ISO-8601 UTC
    int status = 1;        // 1 normal, 2 a shared entry was deleted, 3 refused by review
    std::int64_t previews = 0;
    std::int64_t transfers = 0;
    std::int64_t downs = 0;
    std::vector<std::int64_t> entryIds;
};

// The shares of the dev server, in SQLite next to the file trees. A share whose entries are no
// longer all live (deleted or purged) reports status 2; status 3 is only ever set by tests, since
// this server reviews nothing. Thread-safe like FileStore.
class ShareStore {
public:
    static constexpr int kPermanentDays = 999;
    static constexpr int kMinPass = 4;
    static constexpr int kMaxPass = 10;

    ShareStore(Database& db, FileStore& files);

    // Refuses (FileStoreError) unknown or foreign entries, an empty id list, a bad expiry, a code
    // choice other than 0-2 and, unless isPass is 0, a code not of 4 to 10 characters.
    Share create(std::int64_t userId, const std::string& name, const std::vector<std::int64_t>& entryIds,
                 int expireDays, int isPass, const std::string& pass);

    struct Page {
        std::vector<Share> items;
        std::int64_t total = 0;
    };
    // Newest first.
    Page list(std::int64_t userId, int page, int pageSize) const;
    // All or nothing: an id that is not one of the user's shares refuses the request.
    void remove(std::int64_t userId, const std::vector<std::int64_t>& ids);
    // Deletes the shares that are expired or whose status is not 1; returns how many.
    int clearInvalid(std::int64_t userId);

    std::optional<Share> find(std::int64_t userId, std::int64_t id) const;
    // For tests: what a review or the clock would do to a share.
    void setStatus(std::int64_t id, int status);
    void setExpiredAt(std::int64_t id, const std::string& iso);

private:
    int effectiveStatus(const Share& share) const;

    Database& m_db;
    FileStore& m_files;
};

} // namespace zelvo::dev
