#pragma once

#include "base/SettingsKeys.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace zelvo {

// Raised by open() when the backing database cannot be opened for a reason other than damage
// (a folder that cannot be made, a full disk), and by the set/remove operations when the change
// could not be written.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's one local key-value store. Values are typed (text, 64-bit integer, double, list
// of texts); the whole store lives in memory after the first open(), and every change is written
// off the UI thread to an SQLite database in the user's application data folder, one row per key
// with the value as JSON text, so that a write costs what changed. Used from the UI thread only.
class SettingsStore {
public:
    // The process-wide store. The first call loads the backing database; calls made while that
    // load runs wait for the same load; later calls return the same instance at once. A failed
    // load is reported to every waiting caller and the next call tries again. A damaged database
    // (or a damaged settings file of an older client) does not fail the load: it is moved aside
    // and the store starts empty, see takeResetNotice().
    static QCoro::Task<SettingsStore*> open();

    // Reads from memory. Reading a key that holds another type is a programming error.
    std::optional<QString> getText(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getTextList(const QString& key) const;

    // The in-memory value changes at once; the task completes when the database holds the value
    // (or throws SettingsError when the write failed; the in-memory value stays changed).
    QCoro::Task<void> setText(const QString& key, const QString& value);
    QCoro::Task<void> setInt(const QString& key, qint64 value);
    QCoro::Task<void> setDouble(const QString& key, double value);
    QCoro::Task<void> setTextList(const QString& key, const QStringList& values);
    QCoro::Task<void> remove(const QString& key);

    // The same through the typed keys of SettingsKeys.h, which is how the client reads and
    // writes; value() falls back to the key's default.
    template <typename T> std::optional<T> get(const settings::Key<T>& key) const;
    template <typename T> T value(const settings::Key<T>& key) const {
        return get(key).value_or(key.fallback);
    }
    template <typename T>
    QCoro::Task<void> set(const settings::Key<T>& key, const std::type_identity_t<T>& value);
    template <typename T> QCoro::Task<void> remove(const settings::Key<T>& key) { return remove(key.name); }

    // True once after a load that found the store damaged and started empty, so that the shell
    // can tell the user; false on every later call.
    bool takeResetNotice();

    // Writes every pending change now, blocking the calling thread until it is durable. For the
    // paths that end the process without another turn of the event loop.
    static void flushPending();
    // No write is under way or waited for (after flushPending, once the waiters have seen their
    // writes done on the next turns of the event loop).
    static bool isIdle();

    // The backing database: <application data folder>/settings.sqlite3 unless set before the
    // first open() (tests and tools point it elsewhere).
    static QString backingFile();
    static void setBackingFile(const QString& path);
    // The JSON settings file of older clients next to the database ("settings.json"), imported
    // at the first open and then renamed; empty when the database itself has that name.
    static QString legacyFile();

    // Drops the process-wide instance after its pending writes have finished, so that the
    // next open() loads the database again. For tests.
    static void resetForTesting();

    // Number of write transactions committed since the process started. For tests and benchmarks.
    static int fileWriteCount();

    // Number of times the backing database was loaded since the process started. For tests.
    static int loadCount();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

private:
    SettingsStore();
    class Private;
    std::unique_ptr<Private> d;
};

template <typename T> std::optional<T> SettingsStore::get(const settings::Key<T>& key) const {
    if constexpr (std::is_same_v<T, QString>)
        return getText(key.name);
    else if constexpr (std::is_same_v<T, qint64>)
        return getInt(key.name);
    else if constexpr (std::is_same_v<T, double>)
        return getDouble(key.name);
    else {
        static_assert(std::is_same_v<T, QStringList>,
                      "settings hold texts, integers, doubles and text lists");
        return getTextList(key.name);
    }
}

template <typename T>
QCoro::Task<void> SettingsStore::set(const settings::Key<T>& key, const std::type_identity_t<T>& value) {
    if constexpr (std::is_same_v<T, QString>)
        return setText(key.name, value);
    else if constexpr (std::is_same_v<T, qint64>)
        return setInt(key.name, value);
    else if constexpr (std::is_same_v<T, double>)
        return setDouble(key.name, value);
    else {
        static_assert(std::is_same_v<T, QStringList>,
                      "settings hold texts, integers, doubles and text lists");
        return setTextList(key.name, value);
    }
}

} // namespace zelvo
