#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::dev {

inline constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

class Console;
class Database;
class SecretLog;

// A user as the service keeps it; toUserInfo() gives the 13-key JSON the client reads.
struct UserRecord {
    std::int64_t id = 0;
    std::string phone;
    std::string avatar;
    std::string nickname;
    std::int64_t store = 0;
    std::int64_t usedStore = 0;
    std::int64_t vusedStore = 0;
    std::int64_t susedStore = 0;
    std::int64_t status = 1;
    std::string accessSign;
    std::string accessSign2;
    std::string vipEndTime;
    std::string svipEndTime;

    std::string idText() const; // the user identifier the client sees (always a string)
    nlohmann::ordered_json toUserInfo() const;
};

// SMS purposes, as the client sends them in `action`.
enum class SmsAction { Register = 2, ResetPassword = 3 };

// Users, their password hashes and the SMS codes. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes; SMS codes are short-lived and single-use.
class Accounts {
public:
    static constexpr int kPbkdf2Iterations = 120000;
    static constexpr int kMaxCodeAttempts = 5; // wrong tries before a code is void

    Accounts(Database& db, const SecretLog& secrets, const Console& console,
             std::chrono::seconds smsLifetime);

    // Creates the user with the profile's fields (id and phone are taken from the arguments).
    // None when the phone is taken.
    std::optional<UserRecord> createUser(const std::string& phone, const std::string& password,
                                         UserRecord profile);
    // Default profile of a newly registered user.
    static UserRecord newUserProfile(const std::string& phone);

    std::optional<UserRecord> findByPhone(const std::string& phone) const;
    std::optional<UserRecord> findById(std::int64_t id) const;

    // The user when the phone is known and the password matches its hash.
    std::optional<UserRecord> verifyPassword(const std::string& phone, const std::string& password) const;
    void setPassword(std::int64_t userId, const std::string& password);
    // The user's quota (`store`) and the space it counts as used (`usedStore`).
    void setStorage(std::int64_t userId, std::int64_t store, std::int64_t usedStore);

    // Makes and stores a new code for the phone and action (replacing an earlier one) and prints it.
    std::string issueSmsCode(const std::string& phone, SmsAction action);
    enum class CodeCheck { Ok, Wrong, Missing };
    // Checks the code; a right code is used up, a wrong one counts an attempt.
    CodeCheck consumeSmsCode(const std::string& phone, SmsAction action, const std::string& code);
    std::optional<std::string> lastSmsCode(const std::string& phone) const;
    void expireSmsCodes();

private:
    Database& m_db;
    const SecretLog& m_secrets;
    const Console& m_console;
    std::chrono::seconds m_smsLifetime;
};

std::int64_t nowMs();

} // namespace zelvo::dev
