/*
 * Wraps one SQLite connection and turns its C calls into C++ values and exceptions. Statements
 * with parameters pass through query(), which prepares, binds, steps and copies out the rows;
 * execute() builds on it, while exec() hands raw SQL to SQLite. The methods that run SQL or read
 * counters take the recursive mutex first, so that error texts and change counts, which SQLite
 * keeps per connection, are read before another thread can replace them.
 */
#include "Database.h"

#include <stdexcept>

namespace zelvo::dev {

namespace {

struct StatementGuard {
    sqlite3_stmt* stmt = nullptr;
    ~StatementGuard() { sqlite3_finalize(stmt); }
};

std::runtime_error sqlError(sqlite3* db, const std::string& what) {
    return std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

} // namespace

Database::Database(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open can still yield a handle. It carries the error text, copied here before
        // the close frees it.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    // Foreign key enforcement is a setting of the connection, so it must be switched on at each
    // open.
    exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() {
    sqlite3_close(m_db);
}

void Database::exec(const std::string& sql) {
    auto guard = lock();
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message);
    }
}

std::vector<Database::Row> Database::query(const std::string& sql, const std::vector<Value>& params) {
    auto guard = lock();
    // Declared after the lock, so the statement is finalized before the mutex is released, also
    // when a throw leaves the function.
    StatementGuard st;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &st.stmt, nullptr) != SQLITE_OK)
        throw sqlError(m_db, "SQL prepare failed");
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] goes to index 1. A surplus value fails
        // the bind and throws; a placeholder without a value stays NULL.
        const int index = int(i) + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(params[i]))
            rc = sqlite3_bind_null(st.stmt, index);
        else if (const auto* n = std::get_if<std::int64_t>(&params[i]))
            rc = sqlite3_bind_int64(st.stmt, index, *n);
        else if (const auto* d = std::get_if<double>(&params[i]))
            rc = sqlite3_bind_double(st.stmt, index, *d);
        else {
            const auto& s = std::get<std::string>(params[i]);
            rc = sqlite3_bind_text(st.stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw sqlError(m_db, "SQL bind failed");
    }
    std::vector<Row> rows;
    for (;;) {
        const int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw sqlError(m_db, "SQL step failed");
        Row row;
        const int columns = sqlite3_column_count(st.stmt);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st.stmt, c)) {
            case SQLITE_INTEGER:
                row.emplace_back(std::int64_t(sqlite3_column_int64(st.stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(st.stmt, c));
                break;
            case SQLITE_NULL:
                row.emplace_back(nullptr);
                break;
            default: {
                // Text and blobs both become strings. An empty blob comes back as a null pointer,
                // hence the fallback with length 0.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(st.stmt, c));
                row.emplace_back(
                    std::string(text ? text : "", std::size_t(sqlite3_column_bytes(st.stmt, c))));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int Database::execute(const std::string& sql, const std::vector<Value>& params) {
    auto guard = lock();
    query(sql, params);
    return sqlite3_changes(m_db);
}

std::int64_t Database::totalChanges() const {
    auto guard = lock();
    return sqlite3_total_changes64(m_db);
}

// The id is that of the connection's latest insert: hold lock() from the insert to this call, or
// another thread's insert may come between.
std::int64_t Database::lastInsertId() const {
    auto guard = lock();
    return sqlite3_last_insert_rowid(m_db);
}

// Reals lose their fraction (3.9 gives 3, -3.9 gives -3); NULL and text give 0, even the text
// "42".
std::int64_t Database::asInt(const Value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return *n;
    if (const auto* d = std::get_if<double>(&v))
        return std::int64_t(*d);
    return 0;
}

// Only text and integers convert: 42 gives "42", while reals and NULL give an empty string.
std::string Database::asText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    return {};
}

} // namespace zelvo::dev
