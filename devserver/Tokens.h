#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::dev {

class Database;
class SecretLog;

// Access and refresh tokens. A token is 32 random bytes in hex; only its SHA-256 is stored, with
// its kind, user and expiry. Refresh tokens rotate: using one deletes it and issues a new pair.
class Tokens {
public:
    struct Pair {
        std::string access;
        std::string refresh;
    };

    Tokens(Database& db, const SecretLog& secrets, std::chrono::seconds accessLifetime,
           std::chrono::seconds refreshLifetime);

    Pair issue(std::int64_t userId);
    // The user of a valid, unexpired access token.
    std::optional<std::int64_t> userForAccessToken(const std::string& token) const;
    // The user of the request's "Authorization: Bearer <token>" header.
    std::optional<std::int64_t> userForRequest(const httplib::Request& req) const;
    // Uses up the refresh token and issues a new pair; none when it is unknown, used or expired.
    std::optional<Pair> rotate(const std::string& refreshToken);

    // Ends every access and refresh token of the user (a new password signs every device out).
    void revokeAll(std::int64_t userId);

    void setAccessLifetime(std::chrono::seconds lifetime) { m_accessLifetime = lifetime.count(); }
    void expireAccessTokens();

private:
    Database& m_db;
    const SecretLog& m_secrets;
    std::atomic<std::int64_t> m_accessLifetime; // seconds
    std::int64_t m_refreshLifetime;             // seconds
};

} // namespace zelvo::dev
