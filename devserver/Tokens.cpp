/*
 * Creates random token pairs, stores their hashes, and finds a user by hashing the presented token
 * again and looking that hash up. Expiry is compared in milliseconds at the time of use, so an
 * expired row may still be in the table. Rotation holds the database lock while it calls issue,
 * which takes the same lock again, so the lock has to allow nesting.
 */
#include "Tokens.h"

#include "Accounts.h"
#include "Crypto.h"
#include "Database.h"
#include "SecretLog.h"

namespace zelvo::dev {

namespace {

const char* kTokensSchema = R"sql(
CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS tokens_by_user ON tokens(user_id);
)sql";

constexpr const char* kBearer = "Bearer ";

} // namespace

Tokens::Tokens(Database& db, const SecretLog& secrets, std::chrono::seconds accessLifetime,
               std::chrono::seconds refreshLifetime)
    : m_db(db), m_secrets(secrets), m_accessLifetime(accessLifetime.count()),
      m_refreshLifetime(refreshLifetime.count()) {
    m_db.exec(kTokensSchema);
}

Tokens::Pair Tokens::issue(std::int64_t userId) {
    Pair pair{crypto::randomHex(32), crypto::randomHex(32)};
    const std::int64_t now = nowMs();
    auto guard = m_db.lock();
    const std::string sql =
        "INSERT INTO tokens (token_hash, kind, user_id, expires_at, created_at) VALUES (?,?,?,?,?)";
    // Lifetimes are in seconds and expiry in milliseconds: 3600 adds 3600000 to now. The expiry is
    // fixed here, so a later change of the access lifetime affects new tokens only.
    m_db.execute(
        sql, {crypto::sha256Hex(pair.access), "access", userId, now + m_accessLifetime.load() * 1000, now});
    m_db.execute(sql,
                 {crypto::sha256Hex(pair.refresh), "refresh", userId, now + m_refreshLifetime * 1000, now});
    m_secrets.record(pair.access);
    m_secrets.record(pair.refresh);
    return pair;
}

std::optional<std::int64_t> Tokens::userForAccessToken(const std::string& token) const {
    if (token.empty())
        return std::nullopt;
    // The kind condition keeps a refresh token from working as an access token. A token whose
    // expiry equals the current time is already refused, as in rotate.
    const auto rows = m_db.query("SELECT user_id FROM tokens WHERE token_hash = ? AND kind = 'access' "
                                 "AND expires_at > ?",
                                 {crypto::sha256Hex(token), nowMs()});
    if (rows.empty())
        return std::nullopt;
    return Database::asInt(rows[0][0]);
}

std::optional<std::int64_t> Tokens::userForRequest(const httplib::Request& req) const {
    // A repeated header is refused rather than picking one of its values.
    if (req.get_header_value_count("Authorization") != 1)
        return std::nullopt;
    const std::string value = req.get_header_value("Authorization");
    // Matches only at position 0 and is case-sensitive. "Bearer abc" passes on "abc"; a bare
    // prefix leaves an empty token, which is refused.
    if (value.rfind(kBearer, 0) != 0)
        return std::nullopt;
    return userForAccessToken(value.substr(std::char_traits<char>::length(kBearer)));
}

std::optional<Tokens::Pair> Tokens::rotate(const std::string& refreshToken) {
    if (refreshToken.empty())
        return std::nullopt;
    const std::string hash = crypto::sha256Hex(refreshToken);
    // Held from the lookup through the delete, so that two uses of one token cannot both find it.
    auto guard = m_db.lock();
    const auto rows = m_db.query(
        "SELECT user_id, expires_at FROM tokens WHERE token_hash = ? AND kind = 'refresh'", {hash});
    if (rows.empty())
        return std::nullopt;
    // Deleted before the expiry check, so an expired refresh token is removed too.
    m_db.execute("DELETE FROM tokens WHERE token_hash = ?", {hash});
    if (Database::asInt(rows[0][1]) <= nowMs())
        return std::nullopt;
    return issue(Database::asInt(rows[0][0]));
}

void Tokens::revokeAll(std::int64_t userId) {
    m_db.execute("DELETE FROM tokens WHERE user_id = ?", {userId});
}

void Tokens::expireAccessTokens() {
    // Refresh rows are left alone, so clients can still rotate to a new pair.
    m_db.execute("UPDATE tokens SET expires_at = ? WHERE kind = 'access'", {nowMs() - 1});
}

} // namespace zelvo::dev
