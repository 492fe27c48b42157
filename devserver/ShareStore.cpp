/*
 * Stores shares and their entry ids in two SQLite tables and checks them against FileStore. Reads
 * go through find(), which loads the row, then the entry ids, then works out the status; list(),
 * remove() and clearInvalid() build on it. They call it while already holding the database lock,
 * so that lock must be one the same thread can take again. Multi-row writes run in a transaction
 * that is rolled back and rethrown on failure.
 */
#include "ShareStore.h"

#include "ServiceTexts.h"

#include "Crypto.h"
#include "Database.h"
#include "FileStore.h"

#include <algorithm>
#include <ctime>

namespace zelvo::dev {

namespace {

// Runs at each construction, hence IF NOT EXISTS. `code` is UNIQUE, so a repeated random code
// makes the insert in create() fail instead of giving two shares one address.
constexpr const char* kSharesSchema = R"sql(
CREATE TABLE IF NOT EXISTS shares (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    code TEXT NOT NULL UNIQUE,
    pass TEXT NOT NULL DEFAULT '',
    is_pass INTEGER NOT NULL DEFAULT 0,
    expire_days INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    expired_at TEXT NOT NULL,
    status INTEGER NOT NULL DEFAULT 1,
    previews INTEGER NOT NULL DEFAULT 0,
    transfers INTEGER NOT NULL DEFAULT 0,
    downs INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS shares_by_user ON shares(user_id, id);
CREATE TABLE IF NOT EXISTS share_entries (
    share_id INTEGER NOT NULL REFERENCES shares(id) ON DELETE CASCADE,
    entry_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS share_entries_by_share ON share_entries(share_id);
)sql";

// The order is tied to the row indexes in shareFromRow(); change both together.
constexpr const char* kShareColumns =
    "id, user_id, name, code, pass, is_pass, expire_days, created_at, expired_at, "
    "status, previews, transfers, downs";

const std::string kMsgBadPass = "提取码长度需在4-10位";

// A permanent share still carries a date: far enough ahead that every client shows it as permanent.
constexpr std::int64_t kPermanentSeconds = std::int64_t(36500) * 86400;

std::string isoAt(std::time_t at) {
    std::tm tm{};
    gmtime_r(&at, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "é1" is C3 A9 31, A9 is
// skipped, and the result is 2.
std::size_t utf8Length(const std::string& text) {
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Leaves entryIds empty and the status as stored; find() completes both.
Share shareFromRow(const Database::Row& row) {
    Share s;
    s.id = Database::asInt(row[0]);
    s.userId = Database::asInt(row[1]);
    s.name = Database::asText(row[2]);
    s.code = Database::asText(row[3]);
    s.pass = Database::asText(row[4]);
    s.isPass = int(Database::asInt(row[5]));
    s.expireDays = int(Database::asInt(row[6]));
    s.createdAt = Database::asText(row[7]);
    s.expiredAt = Database::asText(row[8]);
    s.status = int(Database::asInt(row[9]));
    s.previews = Database::asInt(row[10]);
    s.transfers = Database::asInt(row[11]);
    s.downs = Database::asInt(row[12]);
    return s;
}

} // namespace

ShareStore::ShareStore(Database& db, FileStore& files) : m_db(db), m_files(files) {
    m_db.exec(kSharesSchema);
}

Share ShareStore::create(std::int64_t userId, const std::string& name,
                         const std::vector<std::int64_t>& entryIds, int expireDays, int isPass,
                         const std::string& pass) {
    if (entryIds.empty() || name.empty() || expireDays < 1 || expireDays > kPermanentDays || isPass < 0 ||
        isPass > 2)
        throw FileStoreError(FileStore::kInvalid, kMsgBadBody);
    // Measured in characters, so a code of four Chinese characters passes although it takes 12
    // bytes.
    const std::size_t passLength = utf8Length(pass);
    if (isPass != 0 && (passLength < kMinPass || passLength > kMaxPass))
        throw FileStoreError(FileStore::kInvalid, kMsgBadPass);
    // Held from the entry checks to the commit, so no other thread taking this lock can remove an
    // entry in between.
    auto guard = m_db.lock();
    Share share;
    for (const auto id : entryIds) {
        if (!m_files.find(userId, id))
            throw FileStoreError(FileStore::kNotFound, kMsgNotFound);
        // Repeated ids are dropped and the first order kept: 7, 9, 7 is stored as 7, 9.
        if (std::find(share.entryIds.begin(), share.entryIds.end(), id) == share.entryIds.end())
            share.entryIds.push_back(id);
    }
    const std::time_t now = std::time(nullptr);
    share.userId = userId;
    share.name = name;
    share.code = crypto::randomHex(8);
    share.pass = isPass == 0 ? std::string() : pass;
    share.isPass = isPass;
    share.expireDays = expireDays;
    share.createdAt = isoAt(now);
    // 7 days add 604800 seconds. 999 days add kPermanentSeconds, 3153600000, which is beyond 32
    // bits and so needs the 64-bit arithmetic.
    share.expiredAt = isoAt(std::time_t(
        now + (expireDays >= kPermanentDays ? kPermanentSeconds : std::int64_t(expireDays) * 86400)));
    m_db.exec("BEGIN IMMEDIATE");
    try {
        m_db.execute("INSERT INTO shares (user_id, name, code, pass, is_pass, expire_days, created_at, "
                     "expired_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {userId, share.name, share.code, share.pass, std::int64_t(isPass),
                      std::int64_t(expireDays), share.createdAt, share.expiredAt});
        // Read before the entry rows go in, since those inserts would change the last id.
        share.id = m_db.lastInsertId();
        for (const auto id : share.entryIds)
            m_db.execute("INSERT INTO share_entries (share_id, entry_id) VALUES (?, ?)", {share.id, id});
        m_db.exec("COMMIT");
    } catch (...) {
        m_db.exec("ROLLBACK");
        throw;
    }
    return share;
}

// A stored status other than 1 wins. Status 2 for a missing entry is worked out on each read and
// not written back, so the share returns to 1 if the entry can be found again. Needs entryIds to
// be loaded.
int ShareStore::effectiveStatus(const Share& share) const {
    if (share.status != 1)
        return share.status;
    for (const auto id : share.entryIds)
        if (!m_files.find(share.userId, id))
            return 2;
    return 1;
}

// Another user's share gives none, just like an id that does not exist.
std::optional<Share> ShareStore::find(std::int64_t userId, std::int64_t id) const {
    auto guard = m_db.lock();
    const auto rows = m_db.query(
        std::string("SELECT ") + kShareColumns + " FROM shares WHERE id = ? AND user_id = ?", {id, userId});
    if (rows.empty())
        return std::nullopt;
    Share share = shareFromRow(rows[0]);
    for (const auto& row :
         m_db.query("SELECT entry_id FROM share_entries WHERE share_id = ? ORDER BY rowid", {id}))
        share.entryIds.push_back(Database::asInt(row[0]));
    share.status = effectiveStatus(share);
    return share;
}

ShareStore::Page ShareStore::list(std::int64_t userId, int page, int pageSize) const {
    if (page < 1 || pageSize < 1 || pageSize > FileStore::kMaxPageSize)
        throw FileStoreError(FileStore::kInvalid, kMsgBadBody);
    auto guard = m_db.lock();
    Page result;
    // Page 3 of size 20 skips 40 rows; the product is widened first so that a large page number
    // cannot overflow int. The result of find() is dereferenced unchecked because the lock is held
    // since the id was read.
    for (const auto& row :
         m_db.query("SELECT id FROM shares WHERE user_id = ? ORDER BY id DESC LIMIT ? OFFSET ?",
                    {userId, std::int64_t(pageSize), std::int64_t(page - 1) * pageSize}))
        result.items.push_back(*find(userId, Database::asInt(row[0])));
    result.total =
        Database::asInt(m_db.query("SELECT COUNT(*) FROM shares WHERE user_id = ?", {userId})[0][0]);
    return result;
}

void ShareStore::remove(std::int64_t userId, const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        throw FileStoreError(FileStore::kInvalid, kMsgBadBody);
    auto guard = m_db.lock();
    // All ids are checked before the first delete. An id given twice passes, and its second DELETE
    // matches no row.
    for (const auto id : ids)
        if (!find(userId, id))
            throw FileStoreError(FileStore::kNotFound, kMsgShareNotFound);
    m_db.exec("BEGIN IMMEDIATE");
    try {
        for (const auto id : ids)
            m_db.execute("DELETE FROM shares WHERE id = ? AND user_id = ?", {id, userId});
        m_db.exec("COMMIT");
    } catch (...) {
        m_db.exec("ROLLBACK");
        throw;
    }
}

int ShareStore::clearInvalid(std::int64_t userId) {
    auto guard = m_db.lock();
    const std::string now = isoAt(std::time(nullptr));
    std::vector<std::int64_t> invalid;
    // Goes through find() for each share, because a query on the status column would miss the
    // computed status 2.
    for (const auto& row : m_db.query("SELECT id FROM shares WHERE user_id = ?", {userId})) {
        const auto share = find(userId, Database::asInt(row[0]));
        // Same fixed-width UTC format on both sides, so text order is time order.
        if (share->status != 1 || share->expiredAt <= now)
            invalid.push_back(share->id);
    }
    // remove() throws on an empty list, so having nothing to clear must skip it.
    if (!invalid.empty())
        remove(userId, invalid);
    return int(invalid.size());
}

void ShareStore::setStatus(std::int64_t id, int status) {
    m_db.execute("UPDATE shares SET status = ? WHERE id = ?", {std::int64_t(status), id});
}

// `iso` must have the format isoAt() writes, since clearInvalid() compares the dates as text.
void ShareStore::setExpiredAt(std::int64_t id, const std::string& iso) {
    m_db.execute("UPDATE shares SET expired_at = ? WHERE id = ?", {iso, id});
}

} // namespace zelvo::dev
