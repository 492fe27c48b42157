/*
 * Keeps users and SMS codes in two SQL tables and works out password hashes and code checks around
 * them. Reads of a user go through one column list and one row converter, so the different
 * look-ups yield the same UserRecord. Steps that read and then write on the strength of what they
 * read hold the database lock throughout. A code lives from issueSmsCode until a right answer, the
 * last allowed wrong try or a newer code for the same phone and action removes it; an expired row
 * stays but is ignored. Times are milliseconds since the epoch.
 */
#include "Accounts.h"

#include "Console.h"
#include "Crypto.h"
#include "Database.h"
#include "SecretLog.h"

namespace zelvo::dev {

namespace {


// IF NOT EXISTS lets this run at each start, but it leaves an existing table as it is: a column
// added here does not appear in older databases. The primary key on phone and action is what makes
// INSERT OR REPLACE in issueSmsCode overwrite the earlier code.
const char* kAccountsSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    phone TEXT NOT NULL UNIQUE,
    password_salt TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    password_iterations INTEGER NOT NULL,
    avatar TEXT NOT NULL DEFAULT '',
    nickname TEXT NOT NULL DEFAULT '',
    store INTEGER NOT NULL DEFAULT 0,
    used_store INTEGER NOT NULL DEFAULT 0,
    vused_store INTEGER NOT NULL DEFAULT 0,
    sused_store INTEGER NOT NULL DEFAULT 0,
    status INTEGER NOT NULL DEFAULT 1,
    access_sign TEXT NOT NULL DEFAULT '',
    access_sign2 TEXT NOT NULL DEFAULT '',
    vip_end_time TEXT NOT NULL DEFAULT '',
    svip_end_time TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sms_codes (
    phone TEXT NOT NULL,
    action INTEGER NOT NULL,
    code TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (phone, action)
);
)sql";

// toUser reads these columns by position, so a change in order or number must be made in both
// places.
const char* kUserColumns =
    "id, phone, avatar, nickname, store, used_store, vused_store, sused_store, status, "
    "access_sign, access_sign2, vip_end_time, svip_end_time";

// User ids start high so that they look like the service's and never like a row number.
constexpr std::int64_t kIdOffset = 100000;

UserRecord toUser(const Database::Row& r) {
    UserRecord u;
    u.id = Database::asInt(r[0]);
    u.phone = Database::asText(r[1]);
    u.avatar = Database::asText(r[2]);
    u.nickname = Database::asText(r[3]);
    u.store = Database::asInt(r[4]);
    u.usedStore = Database::asInt(r[5]);
    u.vusedStore = Database::asInt(r[6]);
    u.susedStore = Database::asInt(r[7]);
    u.status = Database::asInt(r[8]);
    u.accessSign = Database::asText(r[9]);
    u.accessSign2 = Database::asText(r[10]);
    u.vipEndTime = Database::asText(r[11]);
    u.svipEndTime = Database::asText(r[12]);
    return u;
}

} // namespace

// Uses the wall clock because the values are stored and must still make sense after a restart.
// Setting the system clock therefore moves the expiry of codes.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Row 1 becomes "100001". The offset exists only in this text; findById and the other methods take
// the plain row id.
std::string UserRecord::idText() const {
    return std::to_string(kIdOffset + id);
}

// ordered_json keeps the keys in the order of insertion. ID goes out as text, the storage figures
// and status as numbers.
nlohmann::ordered_json UserRecord::toUserInfo() const {
    nlohmann::ordered_json j;
    j["ID"] = idText();
    j["phone"] = phone;
    j["avatar"] = avatar;
    j["nickname"] = nickname;
    j["store"] = store;
    j["usedStore"] = usedStore;
    j["vusedStore"] = vusedStore;
    j["susedStore"] = susedStore;
    j["status"] = status;
    j["accessSign"] = accessSign;
    j["accessSign2"] = accessSign2;
    j["vipEndTime"] = vipEndTime;
    j["svipEndTime"] = svipEndTime;
    return j;
}

// The three references are kept, so the objects must outlive this one. The tables are created
// here, before any method can query them.
Accounts::Accounts(Database& db, const SecretLog& secrets, const Console& console,
                   std::chrono::seconds smsLifetime)
    : m_db(db), m_secrets(secrets), m_console(console), m_smsLifetime(smsLifetime) {
    m_db.exec(kAccountsSchema);
}

UserRecord Accounts::newUserProfile(const std::string& phone) {
    UserRecord u;
    u.phone = phone;
    // A phone ending in 1234 gives "用户1234"; one shorter than four characters is used whole, since
    // the subtraction would otherwise wrap around.
    u.nickname = "用户" + (phone.size() >= 4 ? phone.substr(phone.size() - 4) : phone);
    // 20 GiB, that is 21474836480 bytes.
    u.store = 20 * kGiB;
    u.status = 1;
    return u;
}

std::optional<UserRecord> Accounts::createUser(const std::string& phone, const std::string& password,
                                               UserRecord profile) {
    // The slow hash is computed before the lock is taken, so other threads do not wait for 120000
    // iterations. The price is wasted work when the phone turns out to be taken.
    const std::string salt = crypto::randomBytes(16);
    const std::string hash = crypto::pbkdf2Sha256(password, salt, kPbkdf2Iterations);
    // Signatures preset in the profile are kept; an empty one is filled with 32 random hex
    // characters.
    if (profile.accessSign.empty())
        profile.accessSign = crypto::randomHex(16);
    if (profile.accessSign2.empty())
        profile.accessSign2 = crypto::randomHex(16);

    // Held until the return, so that no other holder of the lock can add the same phone after the
    // look-up, or another row before lastInsertId is read.
    auto guard = m_db.lock();
    if (findByPhone(phone))
        return std::nullopt;
    // The sixteen values match the column list by position. Salt and hash are stored as hex
    // because the columns are TEXT and raw bytes may hold zeros.
    m_db.execute(
        "INSERT INTO users (phone, password_salt, password_hash, password_iterations, avatar, nickname, "
        "store, used_store, vused_store, sused_store, status, access_sign, access_sign2, vip_end_time, "
        "svip_end_time, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {phone, crypto::toHex(salt), crypto::toHex(hash), std::int64_t(kPbkdf2Iterations), profile.avatar,
         profile.nickname, profile.store, profile.usedStore, profile.vusedStore, profile.susedStore,
         profile.status, profile.accessSign, profile.accessSign2, profile.vipEndTime, profile.svipEndTime,
         nowMs()});
    return findById(m_db.lastInsertId());
}

// An id that matches no row changes nothing and is not reported.
void Accounts::setStorage(std::int64_t userId, std::int64_t store, std::int64_t usedStore) {
    m_db.execute("UPDATE users SET store = ?, used_store = ? WHERE id = ?", {store, usedStore, userId});
}

// The UNIQUE constraint on phone means there is at most one row.
std::optional<UserRecord> Accounts::findByPhone(const std::string& phone) const {
    const auto rows =
        m_db.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE phone = ?", {phone});
    if (rows.empty())
        return std::nullopt;
    return toUser(rows.front());
}

std::optional<UserRecord> Accounts::findById(std::int64_t id) const {
    const auto rows = m_db.query(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
    if (rows.empty())
        return std::nullopt;
    return toUser(rows.front());
}

std::optional<UserRecord> Accounts::verifyPassword(const std::string& phone,
                                                   const std::string& password) const {
    // Reads the secret columns with a query of its own, since UserRecord does not carry them.
    const auto rows = m_db.query(
        "SELECT id, password_salt, password_hash, password_iterations FROM users WHERE phone = ?", {phone});
    if (rows.empty()) {
        // Spend the same time as for a known phone, so that timing does not tell which phones exist.
        crypto::pbkdf2Sha256(password, std::string(16, '\0'), kPbkdf2Iterations);
        return std::nullopt;
    }
    const auto& r = rows.front();
    const std::string salt = crypto::fromHex(Database::asText(r[1])).value_or("");
    // Uses the iteration count stored with the row, not the constant, so existing passwords keep
    // working after kPbkdf2Iterations changes.
    const std::string hash = crypto::toHex(crypto::pbkdf2Sha256(password, salt, int(Database::asInt(r[3]))));
    if (!crypto::equalConstantTime(hash, Database::asText(r[2])))
        return std::nullopt;
    return findById(Database::asInt(r[0]));
}

// Draws a fresh salt and stores the count used, so the three columns always change together.
// Tokens are left alone; the caller has to revoke them.
void Accounts::setPassword(std::int64_t userId, const std::string& password) {
    const std::string salt = crypto::randomBytes(16);
    const std::string hash = crypto::pbkdf2Sha256(password, salt, kPbkdf2Iterations);
    m_db.execute(
        "UPDATE users SET password_salt = ?, password_hash = ?, password_iterations = ? WHERE id = ?",
        {crypto::toHex(salt), crypto::toHex(hash), std::int64_t(kPbkdf2Iterations), userId});
}

std::string Accounts::issueSmsCode(const std::string& phone, SmsAction action) {
    const std::string code = crypto::randomDigits(6);
    const std::int64_t now = nowMs();
    // Replacing the row also sets attempts back to 0. With a lifetime of 300 seconds, expires_at
    // becomes now + 300000.
    m_db.execute("INSERT OR REPLACE INTO sms_codes (phone, action, code, expires_at, attempts, created_at) "
                 "VALUES (?,?,?,?,0,?)",
                 {phone, std::int64_t(action), code,
                  now + std::chrono::duration_cast<std::chrono::milliseconds>(m_smsLifetime).count(), now});
    m_secrets.record(code);
    m_console.line("SMS code for " + phone + " (action " + std::to_string(int(action)) + "): " + code);
    return code;
}

Accounts::CodeCheck Accounts::consumeSmsCode(const std::string& phone, SmsAction action,
                                             const std::string& code) {
    // Covers the read and the change that follows, so two requests with the same right code cannot
    // both get Ok, and wrong tries are not lost from the count.
    auto guard = m_db.lock();
    const auto rows =
        m_db.query("SELECT code, expires_at, attempts FROM sms_codes WHERE phone = ? AND action = ?",
                   {phone, std::int64_t(action)});
    // A code is void from the very millisecond of expires_at. No code and an expired code give the
    // same result.
    if (rows.empty() || Database::asInt(rows[0][1]) <= nowMs())
        return CodeCheck::Missing;
    if (crypto::equalConstantTime(code, Database::asText(rows[0][0]))) {
        m_db.execute("DELETE FROM sms_codes WHERE phone = ? AND action = ?", {phone, std::int64_t(action)});
        return CodeCheck::Ok;
    }
    // The stored count excludes the current try. With 4 stored, 4 + 1 reaches the limit of 5 and
    // the row is deleted; this try still returns Wrong, and the next returns Missing.
    if (Database::asInt(rows[0][2]) + 1 >= kMaxCodeAttempts)
        m_db.execute("DELETE FROM sms_codes WHERE phone = ? AND action = ?", {phone, std::int64_t(action)});
    else
        m_db.execute("UPDATE sms_codes SET attempts = attempts + 1 WHERE phone = ? AND action = ?",
                     {phone, std::int64_t(action)});
    return CodeCheck::Wrong;
}

// Looks across both actions and returns the newest unexpired code. The rowid settles ties between
// codes made in the same millisecond.
std::optional<std::string> Accounts::lastSmsCode(const std::string& phone) const {
    const auto rows = m_db.query("SELECT code FROM sms_codes WHERE phone = ? AND expires_at > ? "
                                 "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                                 {phone, nowMs()});
    if (rows.empty())
        return std::nullopt;
    return Database::asText(rows[0][0]);
}

// Affects the codes of all phones. One millisecond in the past is enough for both consumeSmsCode
// and lastSmsCode to ignore them; the rows stay.
void Accounts::expireSmsCodes() {
    m_db.execute("UPDATE sms_codes SET expires_at = ?", {nowMs() - 1});
}

} // namespace zelvo::dev
