#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvo::dev {

// The dev server's SQLite state. One connection shared by all request threads; callers that need
// several statements to be atomic hold lock() for the whole sequence (the mutex is recursive, so
// the single-statement helpers can be used inside). Values are always bound, never spliced into
// SQL text.
class Database {
public:
    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
    using Row = std::vector<Value>;

    explicit Database(const std::string& path);
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

    // Runs SQL without parameters (schema, pragmas). Throws std::runtime_error on failure.
    void exec(const std::string& sql);
    // Runs one statement with bound parameters and returns all rows. Throws on failure.
    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});
    // Runs one statement and returns the number of changed rows.
    int execute(const std::string& sql, const std::vector<Value>& params = {});
    std::int64_t lastInsertId() const;
    // Rows changed through this connection since it opened: a value that differs from an
    // earlier one means something may have changed in between.
    std::int64_t totalChanges() const;

    static std::int64_t asInt(const Value& v);
    static std::string asText(const Value& v);

private:
    sqlite3* m_db = nullptr;
    mutable std::recursive_mutex m_mutex;
};

} // namespace zelvo::dev
