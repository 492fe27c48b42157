#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {

namespace {

// Every key in the database carries this prefix, so that it can hold other entries one day
// without clashing with ours. The JSON file of older clients used the same prefix.
const QString kKeyPrefix = QStringLiteral("zelvo.");

// The client is the only writer; a lock held longer than this means something else has the
// database open, and the write fails rather than stall the writer thread.
constexpr int kBusyTimeoutMs = 2000;

// PRAGMA user_version of a database whose table exists and that has had its chance to import
// the JSON file of older clients.
constexpr int kSchemaVersion = 1;

using Value = std::variant<QString, qint64, double, QStringList>;
// Implicitly shared: a copy for the writer costs a reference count, not the values.
using Values = QHash<QString, Value>;
// What changed since the last write took its share: a value, or none for a removed key.
using Changes = QHash<QString, std::optional<Value>>;

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::atomic<int> g_writeCount{0};
std::atomic<int> g_loadCount{0};

// One thread does all database work, so that writes reach the disk in the order they were made.
QThreadPool* ioPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

const char* typeName(const Value& value) {
    return std::visit(Overloaded{[](const QString&) { return "text"; }, [](qint64) { return "integer"; },
                                 [](double) { return "double"; },
                                 [](const QStringList&) { return "text list"; }},
                      value);
}

std::string toJsonText(const Value& value) {
    nlohmann::json json = std::visit(
        Overloaded{[](const QString& s) { return nlohmann::json(s.toStdString()); },
                   [](qint64 i) { return nlohmann::json(i); }, [](double x) { return nlohmann::json(x); },
                   [](const QStringList& list) {
                       auto array = nlohmann::json::array();
                       array.get_ref<nlohmann::json::array_t&>().reserve(size_t(list.size()));
                       for (const QString& s : list)
                           array.push_back(s.toStdString());
                       return array;
                   }},
        value);
    // A double keeps its fraction part ("800.0"), so it loads as a double again.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Value> fromJson(const nlohmann::json& v, const QString& key) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_unsigned()) {
        if (v.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            qWarning().noquote() << "Settings: ignoring out-of-range integer of" << key;
            return std::nullopt;
        }
        return qint64(v.get<quint64>());
    }
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); })) {
        QStringList list;
        list.reserve(qsizetype(v.size()));
        for (const auto& e : v)
            list.append(QString::fromStdString(e.get<std::string>()));
        return list;
    }
    qWarning().noquote() << "Settings: ignoring entry of unsupported type:" << key;
    return std::nullopt;
}

// Creates the folder owner-only when it does not exist yet; an existing folder is left as it is.
bool ensureFolder(const QString& dirPath, QString* error) {
    if (QFileInfo(dirPath).isDir())
        return true;
    if (!QDir().mkpath(dirPath)) {
        *error = QStringLiteral("cannot create folder %1").arg(dirPath);
        return false;
    }
    QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Renames a file (or folder) that cannot be used to "<name>.<why>-<local time>", keeping it for
// the user or for support, and returns the new name; empty when the rename failed.
QString setAside(const QString& path, const QString& why) {
    const QString stem = path + QLatin1Char('.') + why + QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        qWarning().noquote() << QStringLiteral("Settings: cannot move %1 aside: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    return target;
}

// A process killed in the middle of a write of an older client could leave the temporary file
// of its JSON settings ("settings.json.XXXXXX") behind; only the client writes there.
void removeStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QStringList stale = dir.entryList({info.fileName() + QStringLiteral(".??????")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        dir.remove(name);
}

// Reads the JSON settings file of an older client. Any failure means the file cannot be used.
std::optional<Values> readLegacyFile(const QString& path, QString* error) {
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("%1 is not a file").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const auto doc = nlohmann::json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *error = QStringLiteral("%1 is not a JSON object").arg(path);
        return std::nullopt;
    }
    Values values;
    for (const auto& [rawKey, v] : doc.items()) {
        const QString fullKey = QString::fromStdString(rawKey);
        if (!fullKey.startsWith(kKeyPrefix))
            continue;
        const QString key = fullKey.mid(kKeyPrefix.size());
        if (auto value = fromJson(v, key))
            values.insert(key, std::move(*value));
    }
    return values;
}

enum class OpenStatus { Ok, Damaged, Failed };

// Errors that say the file is not a sound database of ours, as opposed to errors of the system
// around it (no space, no permission, a lock held by someone else).
bool isDamage(int rc) {
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_ERROR: // one of our fixed statements failed: the schema is not ours
        return true;
    default:
        return false;
    }
}

// The connection to the settings database. Used by one thread at a time: the I/O thread, or
// the UI thread while it waits for that thread to be idle.
class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { close(); }

    // Opens the database at path, creating it (owner-only) when missing, and checks it.
    OpenStatus open(const QString& path, QString* error);
    void close();

    // Whether the file at the path is still the one that was opened. A database removed or
    // replaced while open would take every later write into a file nobody will read again.
    bool stillAtPath() const;

    // Every row of the table, and the schema version.
    OpenStatus readAll(Values* values, int* version, QString* error);

    // One transaction: the changes, or (when all is given) the whole store in place of the
    // rows, which also marks the schema as current. Returns the error, empty on success.
    QString write(const Changes& changes, const Values* all);

    const QString& path() const { return m_path; }

private:
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    int queryText(const char* sql, QString* text);
    QString describe(int rc) const;

    QString m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

QString Database::describe(int rc) const {
    const char* message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    return QStringLiteral("settings database %1: %2").arg(m_path, QString::fromUtf8(message));
}

int Database::queryText(const char* sql, QString* text) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            *text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            text->clear();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return rc;
}

OpenStatus Database::open(const QString& path, QString* error) {
    close();
    m_path = path;
    const QByteArray native = QFile::encodeName(path);
    // Made owner-only before SQLite opens it: its write-ahead log and index files take the
    // database file's mode.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open settings database %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return OpenStatus::Failed;
    }
    ::fchmod(fd, 0600);
    ::close(fd);

    int rc = sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        *error = describe(rc);
        close();
        return OpenStatus::Failed;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);

    QString answer;
    const auto fail = [&](int code) {
        *error = describe(code);
        const bool damaged = isDamage(code);
        close();
        return damaged ? OpenStatus::Damaged : OpenStatus::Failed;
    };
    // The first statement reads the header: a file that is not a database fails here.
    if ((rc = queryText("PRAGMA journal_mode=WAL", &answer)) != SQLITE_OK)
        return fail(rc);
    if (answer != QLatin1String("wal")) {
        *error = QStringLiteral("settings database %1: cannot use a write-ahead log (%2)").arg(path, answer);
        close();
        return OpenStatus::Failed;
    }
    // A commit is synced to disk before the write completes: completion means durable.
    if ((rc = exec("PRAGMA synchronous=FULL")) != SQLITE_OK)
        return fail(rc);
    // Damage in pages that loading the rows would not read (free pages, the b-tree's own
    // structure) would otherwise surface later as failed writes that nothing can mend.
    if ((rc = queryText("PRAGMA quick_check", &answer)) != SQLITE_OK)
        return fail(rc);
    if (answer != QLatin1String("ok")) {
        *error = QStringLiteral("settings database %1 failed its check: %2").arg(path, answer.left(200));
        close();
        return OpenStatus::Damaged;
    }
    if ((rc = exec("CREATE TABLE IF NOT EXISTS settings ("
                   "key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID")) != SQLITE_OK)
        return fail(rc);
    if ((rc = sqlite3_prepare_v3(m_db,
                                 "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                                 -1, SQLITE_PREPARE_PERSISTENT, &m_upsert, nullptr)) != SQLITE_OK)
        return fail(rc);
    if ((rc = sqlite3_prepare_v3(m_db, "DELETE FROM settings WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                                 &m_delete, nullptr)) != SQLITE_OK)
        return fail(rc);

    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    return OpenStatus::Ok;
}

void Database::close() {
    sqlite3_finalize(m_upsert);
    sqlite3_finalize(m_delete);
    m_upsert = m_delete = nullptr;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool Database::stillAtPath() const {
    if (!m_db)
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode;
}

OpenStatus Database::readAll(Values* values, int* version, QString* error) {
    QString text;
    int rc = queryText("PRAGMA user_version", &text);
    if (rc != SQLITE_OK) {
        *error = describe(rc);
        return isDamage(rc) ? OpenStatus::Damaged : OpenStatus::Failed;
    }
    *version = text.toInt();

    sqlite3_stmt* select = nullptr;
    rc = sqlite3_prepare_v2(m_db, "SELECT key, value FROM settings", -1, &select, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(select);
        if (rc != SQLITE_ROW)
            break;
        const QString fullKey =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        if (!fullKey.startsWith(kKeyPrefix))
            continue;
        const QString key = fullKey.mid(kKeyPrefix.size());
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        const auto doc = nlohmann::json::parse(data, data + sqlite3_column_bytes(select, 1), nullptr, false);
        if (doc.is_discarded()) {
            qWarning().noquote() << "Settings: ignoring entry that is not JSON:" << key;
            continue;
        }
        if (auto value = fromJson(doc, key))
            values->insert(key, std::move(*value));
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        *error = describe(rc);
        return isDamage(rc) ? OpenStatus::Damaged : OpenStatus::Failed;
    }
    return OpenStatus::Ok;
}

QString Database::write(const Changes& changes, const Values* all) {
    if (!m_db)
        return QStringLiteral("settings database %1 is not open").arg(m_path);
    int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return describe(rc);

    const auto put = [this](const QString& key, const std::optional<Value>& value) {
        const QByteArray fullKey = (kKeyPrefix + key).toUtf8();
        sqlite3_stmt* statement = value ? m_upsert : m_delete;
        std::string text;
        sqlite3_bind_text(statement, 1, fullKey.constData(), int(fullKey.size()), SQLITE_STATIC);
        if (value) {
            text = toJsonText(*value);
            sqlite3_bind_text64(statement, 2, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        const int stepped = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return stepped == SQLITE_DONE ? SQLITE_OK : stepped;
    };

    if (all) {
        rc = exec("DELETE FROM settings");
        for (auto it = all->cbegin(); rc == SQLITE_OK && it != all->cend(); ++it)
            rc = put(it.key(), it.value());
        if (rc == SQLITE_OK)
            rc = exec(QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
    } else {
        for (auto it = changes.cbegin(); rc == SQLITE_OK && it != changes.cend(); ++it)
            rc = put(it.key(), it.value());
    }
    if (rc == SQLITE_OK)
        rc = exec("COMMIT");
    if (rc != SQLITE_OK) {
        const QString error = describe(rc);
        exec("ROLLBACK");
        return error;
    }
    g_writeCount.fetch_add(1);
    return {};
}

struct LoadResult {
    Values values;
    std::shared_ptr<Database> db;
    QString error; // empty on success
    bool reset = false;
};

// Runs on the I/O thread. A database that is damaged, or a JSON file of an older client that
// is, is moved aside and the store starts empty: damaged settings must never lock the user out.
LoadResult loadStore(const QString& path, const QString& legacyPath) {
    LoadResult result;
    result.db = std::make_shared<Database>();
    if (!ensureFolder(QFileInfo(path).absolutePath(), &result.error))
        return result;

    const auto setDatabaseAside = [&](const QString& cause) {
        qWarning().noquote() << "Settings: the settings database is damaged:" << cause;
        const QString aside = setAside(path, QStringLiteral("corrupt"));
        if (aside.isEmpty())
            return false;
        // The log belongs to the damaged file; the index is rebuilt from the log.
        QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        qWarning().noquote() << "Settings: moved the damaged settings to" << aside << "and started empty";
        result.reset = true;
        return true;
    };

    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !info.isFile() &&
        !setDatabaseAside(QStringLiteral("not a file"))) {
        result.error = QStringLiteral("cannot move %1 aside").arg(path);
        return result;
    }
    int version = 0;
    for (int attempt = 0;; ++attempt) {
        QString error;
        OpenStatus status = result.db->open(path, &error);
        if (status == OpenStatus::Ok) {
            result.values.clear();
            status = result.db->readAll(&result.values, &version, &error);
        }
        if (status == OpenStatus::Ok)
            break;
        result.db->close();
        if (status == OpenStatus::Failed || attempt > 0 || !setDatabaseAside(error)) {
            result.error = error;
            return result;
        }
    }

    if (legacyPath.isEmpty())
        return result;
    removeStaleTemporaries(legacyPath);
    const QFileInfo legacy(legacyPath);
    const bool legacyPresent = legacy.exists() || legacy.isSymLink();
    if (version >= kSchemaVersion) {
        // Imported before, by a run that ended before it could rename the file.
        if (legacyPresent)
            setAside(legacyPath, QStringLiteral("imported"));
        return result;
    }
    bool imported = false;
    if (legacyPresent) {
        QString error;
        if (std::optional<Values> old = readLegacyFile(legacyPath, &error)) {
            for (auto it = old->cbegin(); it != old->cend(); ++it)
                result.values.insert(it.key(), it.value());
            imported = true;
        } else {
            qWarning().noquote() << "Settings: the settings file of an older version is damaged:" << error;
            const QString aside = setAside(legacyPath, QStringLiteral("corrupt"));
            if (!aside.isEmpty())
                qWarning().noquote() << "Settings: moved it to" << aside << "and started empty";
            result.reset = true;
        }
    }
    // One transaction holds the imported rows and the mark that the import is done, so that an
    // import cut short is simply made again.
    result.error = result.db->write({}, &result.values);
    if (!result.error.isEmpty())
        return result;
    if (imported) {
        const QString aside = setAside(legacyPath, QStringLiteral("imported"));
        qDebug().noquote() << "Settings: imported the settings file of an older version, kept as" << aside;
    }
    return result;
}

struct WriteResult {
    QString error;           // empty on success
    bool rewriteAll = false; // the database does not hold every value: write them all next
};

// Runs on the I/O thread (or on the UI thread while the I/O thread is idle).
WriteResult writeChanges(const std::shared_ptr<Database>& db, const Changes& changes, const Values& all,
                         bool everything) {
    if (!db->stillAtPath()) {
        // Removed or replaced under us: start a database at the path again and put every value
        // in it, as a write to the old file would never be read.
        const QString path = db->path();
        QString error;
        db->close();
        if (!ensureFolder(QFileInfo(path).absolutePath(), &error) ||
            db->open(path, &error) != OpenStatus::Ok) {
            db->close();
            return {QStringLiteral("cannot write settings: %1").arg(error), true};
        }
        if (!everything)
            return {{}, true};
    }
    const QString error = everything ? db->write({}, &all) : db->write(changes, nullptr);
    return {error, !error.isEmpty()};
}

// The changes made since the running write took its share; they all complete with the next
// write.
struct Batch {
    QPromise<QString> promise; // yields the write error, empty on success
    QFuture<QString> future;
};

struct LoadState {
    QFuture<LoadResult> future;
    bool running = false;
    quint64 id = 0;
};

SettingsStore* g_instance = nullptr;
LoadState g_load;
QString g_backingFile;

} // namespace

class SettingsStore::Private {
public:
    QCoro::Task<void> change(const QString& key, std::optional<Value> value);
    QCoro::Task<void> commit();
    QCoro::Task<void> writeLoop();
    void flushNow();

    template <typename T> std::optional<T> read(const QString& key) const;

    Values values;
    Changes changes;
    std::shared_ptr<Database> db;
    std::shared_ptr<Batch> next;
    bool writing = false;
    // Callers suspended until their write is durable; a test that drops the store waits for
    // them, as one may go on to its next set (a session clear removes five keys in turn).
    int waiting = 0;
    // A write failed or found the database replaced: the next one writes every value.
    bool rewriteAll = false;
    bool resetNotice = false;
};

template <typename T> std::optional<T> SettingsStore::Private::read(const QString& key) const {
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    if (const T* value = std::get_if<T>(&it.value()))
        return *value;
    const QString message =
        QStringLiteral("key %1 holds a %2, not a %3")
            .arg(key, QLatin1String(typeName(it.value())), QLatin1String(typeName(Value(T{}))));
    Q_ASSERT_X(false, "SettingsStore", qPrintable(message));
    qWarning().noquote() << "Settings: read with the wrong type:" << message;
    return std::nullopt;
}

QCoro::Task<void> SettingsStore::Private::change(const QString& key, std::optional<Value> value) {
    if (value)
        values.insert(key, *value);
    else
        values.remove(key);
    changes.insert(key, std::move(value));
    return commit();
}

QCoro::Task<void> SettingsStore::Private::commit() {
    if (!next) {
        next = std::make_shared<Batch>();
        next->promise.start();
        next->future = next->promise.future();
    }
    const QFuture<QString> written = next->future;
    if (!writing)
        writeLoop(); // runs on by itself; the store outlives it
    ++waiting;
    const QString error = co_await written;
    --waiting;
    if (!error.isEmpty())
        throw SettingsError(error.toStdString());
}

QCoro::Task<void> SettingsStore::Private::writeLoop() {
    writing = true;
    // Starts on the next turn of the event loop, so that the values set in one stretch of code
    // (a whole session save, a record and its index) always reach the database together.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (next) {
        const std::shared_ptr<Batch> batch = std::exchange(next, nullptr);
        const Changes mine = std::exchange(changes, {});
        WriteResult result{{}, true};
        if (!rewriteAll)
            result = co_await QtConcurrent::run(ioPool(), &writeChanges, db, mine, Values{}, false);
        if (result.rewriteAll && result.error.isEmpty())
            result = co_await QtConcurrent::run(ioPool(), &writeChanges, db, Changes{}, values, true);
        rewriteAll = result.rewriteAll;
        if (!result.error.isEmpty())
            qWarning().noquote() << "Settings:" << result.error;
        batch->promise.addResult(result.error);
        batch->promise.finish();
    }
    writing = false;
}

// Whatever was set must reach the disk even though the event loop that drives the write loop
// will not turn again.
void SettingsStore::Private::flushNow() {
    ioPool()->waitForDone();
    if (!next)
        return;
    const std::shared_ptr<Batch> batch = std::exchange(next, nullptr);
    const Changes mine = std::exchange(changes, {});
    WriteResult result{{}, true};
    if (!rewriteAll)
        result = writeChanges(db, mine, {}, false);
    if (result.rewriteAll && result.error.isEmpty())
        result = writeChanges(db, {}, values, true);
    rewriteAll = result.rewriteAll;
    if (!result.error.isEmpty())
        qWarning().noquote() << "Settings:" << result.error;
    batch->promise.addResult(result.error);
    batch->promise.finish();
}

SettingsStore::SettingsStore() : d(std::make_unique<Private>()) {}

SettingsStore::~SettingsStore() = default;

QCoro::Task<SettingsStore*> SettingsStore::open() {
    if (g_instance)
        co_return g_instance;
    if (!g_load.running) {
        g_load.running = true;
        ++g_load.id;
        g_loadCount.fetch_add(1);
        g_load.future = QtConcurrent::run(ioPool(), &loadStore, backingFile(), legacyFile());
    }
    const quint64 loadId = g_load.id;
    const QFuture<LoadResult> loading = g_load.future;
    LoadResult result = co_await loading;
    // The first waiter to wake up ends this load; a failed load is then retried by the next call.
    if (g_load.running && g_load.id == loadId) {
        g_load.running = false;
        g_load.future = {};
    }
    if (!result.error.isEmpty())
        throw SettingsError(result.error.toStdString());
    if (!g_instance) {
        auto* store = new SettingsStore;
        store->d->values = std::move(result.values);
        store->d->db = std::move(result.db);
        store->d->resetNotice = result.reset;
        g_instance = store;
        static const bool flushAtExit = [] {
            qAddPostRoutine([] { SettingsStore::flushPending(); });
            return true;
        }();
        Q_UNUSED(flushAtExit);
    }
    co_return g_instance;
}

std::optional<QString> SettingsStore::getText(const QString& key) const {
    return d->read<QString>(key);
}

std::optional<qint64> SettingsStore::getInt(const QString& key) const {
    return d->read<qint64>(key);
}

std::optional<double> SettingsStore::getDouble(const QString& key) const {
    return d->read<double>(key);
}

std::optional<QStringList> SettingsStore::getTextList(const QString& key) const {
    return d->read<QStringList>(key);
}

QCoro::Task<void> SettingsStore::setText(const QString& key, const QString& value) {
    return d->change(key, value);
}

QCoro::Task<void> SettingsStore::setInt(const QString& key, qint64 value) {
    return d->change(key, value);
}

QCoro::Task<void> SettingsStore::setDouble(const QString& key, double value) {
    return d->change(key, value);
}

QCoro::Task<void> SettingsStore::setTextList(const QString& key, const QStringList& values) {
    // QStringList is copied on write: the caller's later changes detach from the stored list.
    return d->change(key, values);
}

QCoro::Task<void> SettingsStore::remove(const QString& key) {
    return d->change(key, std::nullopt);
}

bool SettingsStore::takeResetNotice() {
    return std::exchange(d->resetNotice, false);
}

void SettingsStore::flushPending() {
    if (g_instance)
        g_instance->d->flushNow();
}

bool SettingsStore::isIdle() {
    return !g_instance || (!g_instance->d->writing && !g_instance->d->next && g_instance->d->waiting == 0);
}

QString SettingsStore::backingFile() {
    if (!g_backingFile.isEmpty())
        return g_backingFile;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/settings.sqlite3");
}

void SettingsStore::setBackingFile(const QString& path) {
    g_backingFile = path;
}

QString SettingsStore::legacyFile() {
    const QString database = backingFile();
    const QString legacy = QFileInfo(database).absolutePath() + QStringLiteral("/settings.json");
    return legacy == QFileInfo(database).absoluteFilePath() ? QString() : legacy;
}

void SettingsStore::resetForTesting() {
    if (g_instance) {
        QDeadlineTimer deadline(10000);
        while ((g_instance->d->writing || g_instance->d->next || g_instance->d->waiting > 0) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        ioPool()->waitForDone();
        delete g_instance;
        g_instance = nullptr;
    }
    ioPool()->waitForDone();
    g_load.running = false;
    g_load.future = {};
    ++g_load.id;
}

int SettingsStore::fileWriteCount() {
    return g_writeCount.load();
}

int SettingsStore::loadCount() {
    return g_loadCount.load();
}

} // namespace zelvo
