#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelvo {

namespace {

// Every key in the file carries this prefix, so that the file can hold other entries one day
// without clashing with ours.
const QString kKeyPrefix = QStringLiteral("zelvo.");

using Value = std::variant<QString, qint64, double, QStringList>;
// Implicitly shared: a copy for the writer costs a reference count, not the 20 MB of values.
using Values = QHash<QString, Value>;

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::atomic<int> g_writeCount{0};
std::atomic<int> g_loadCount{0};

// One thread does all file work, so that writes reach the disk in the order they were made.
QThreadPool* ioPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

struct LoadResult {
    Values values;
    QString error; // empty on success
};

const char* typeName(const Value& value) {
    return std::visit(Overloaded{[](const QString&) { return "text"; }, [](qint64) { return "integer"; },
                                 [](double) { return "double"; },
                                 [](const QStringList&) { return "text list"; }},
                      value);
}

// A process killed in the middle of a write can leave the temporary file of QSaveFile
// ("settings.json.XXXXXX") behind. Only this process writes the file (the client runs once per
// user), so at load time any such file is a leftover.
void removeStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QStringList stale = dir.entryList({info.fileName() + QStringLiteral(".??????")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        dir.remove(name);
}

// Runs on the I/O thread.
LoadResult loadFile(const QString& path) {
    LoadResult result;
    removeStaleTemporaries(path);
    QFile file(path);
    if (!file.exists())
        return result; // first run: an empty store
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read settings file %1: %2").arg(path, file.errorString());
        return result;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("cannot read settings file %1: %2").arg(path, file.errorString());
        return result;
    }
    const auto doc = nlohmann::json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Writes are atomic, so this is not a half-written file; refuse rather than overwrite it.
        result.error = QStringLiteral("settings file %1 is not a JSON object").arg(path);
        return result;
    }
    for (const auto& [rawKey, v] : doc.items()) {
        const QString fullKey = QString::fromStdString(rawKey);
        if (!fullKey.startsWith(kKeyPrefix))
            continue;
        const QString key = fullKey.mid(kKeyPrefix.size());
        if (v.is_string()) {
            result.values.insert(key, QString::fromStdString(v.get<std::string>()));
        } else if (v.is_number_unsigned()) {
            if (v.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
                qWarning().noquote() << "Settings: ignoring out-of-range integer of" << key;
                continue;
            }
            result.values.insert(key, qint64(v.get<quint64>()));
        } else if (v.is_number_integer()) {
            result.values.insert(key, v.get<qint64>());
        } else if (v.is_number_float()) {
            result.values.insert(key, v.get<double>());
        } else if (v.is_array() &&
                   std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); })) {
            QStringList list;
            list.reserve(qsizetype(v.size()));
            for (const auto& e : v)
                list.append(QString::fromStdString(e.get<std::string>()));
            result.values.insert(key, list);
        } else {
            qWarning().noquote() << "Settings: ignoring entry of unsupported type:" << key;
        }
    }
    return result;
}

// Creates the folder owner-only when it does not exist yet; an existing folder is left as it is.
bool ensureFolder(const QString& dirPath, QString* error) {
    QDir dir(dirPath);
    if (dir.exists())
        return true;
    if (!QDir().mkpath(dirPath)) {
        *error = QStringLiteral("cannot create folder %1").arg(dirPath);
        return false;
    }
    QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Runs on the I/O thread. Writes a temporary file next to the target, syncs it and renames it
// over the target, so that a crash leaves either the old or the new file. Returns the error.
QString writeFile(const QString& path, const Values& values) {
    nlohmann::json doc = nlohmann::json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const std::string key = (kKeyPrefix + it.key()).toStdString();
        std::visit(Overloaded{[&](const QString& s) { doc[key] = s.toStdString(); },
                              [&](qint64 i) { doc[key] = i; }, [&](double x) { doc[key] = x; },
                              [&](const QStringList& list) {
                                  auto array = nlohmann::json::array();
                                  array.get_ref<nlohmann::json::array_t&>().reserve(size_t(list.size()));
                                  for (const QString& s : list)
                                      array.push_back(s.toStdString());
                                  doc[key] = std::move(array);
                              }},
                   it.value());
    }
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    QString error;
    const QFileInfo info(path);
    if (!ensureFolder(info.absolutePath(), &error))
        return error;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write settings file %1: %2").arg(path, file.errorString());
    // Applies to the temporary file, which becomes the settings file on commit.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        const QString cause = file.errorString();
        file.cancelWriting();
        return QStringLiteral("cannot write settings file %1: %2").arg(path, cause);
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return QStringLiteral("cannot write settings file %1: fsync failed").arg(path);
    }
#endif
    if (!file.commit())
        return QStringLiteral("cannot write settings file %1: %2").arg(path, file.errorString());
#ifdef Q_OS_UNIX
    // Makes the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
#endif
    g_writeCount.fetch_add(1);
    return {};
}

// The changes made since the running write took its snapshot; they all complete with the next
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
    QCoro::Task<void> commit();
    QCoro::Task<void> writeLoop();
    void flushNow();

    template <typename T> std::optional<T> read(const QString& key) const;

    Values values;
    QString path;
    std::shared_ptr<Batch> next;
    bool writing = false;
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

QCoro::Task<void> SettingsStore::Private::commit() {
    if (!next) {
        next = std::make_shared<Batch>();
        next->promise.start();
        next->future = next->promise.future();
    }
    const QFuture<QString> written = next->future;
    if (!writing)
        writeLoop(); // runs on by itself; the store outlives it
    const QString error = co_await written;
    if (!error.isEmpty())
        throw SettingsError(error.toStdString());
}

QCoro::Task<void> SettingsStore::Private::writeLoop() {
    writing = true;
    // Starts on the next turn of the event loop, so that the values set in one stretch of code
    // (a whole session save, a record and its index) always reach the file together.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (next) {
        const std::shared_ptr<Batch> batch = std::exchange(next, nullptr);
        const Values snapshot = values;
        const QString error = co_await QtConcurrent::run(ioPool(), &writeFile, path, snapshot);
        if (!error.isEmpty())
            qWarning().noquote() << "Settings:" << error;
        batch->promise.addResult(error);
        batch->promise.finish();
    }
    writing = false;
}

// Called when the application shuts down: whatever was set must reach the disk even though the
// event loop that drives the write loop has stopped.
void SettingsStore::Private::flushNow() {
    ioPool()->waitForDone();
    if (!next)
        return;
    const QString error = writeFile(path, values);
    if (!error.isEmpty())
        qWarning().noquote() << "Settings:" << error;
    const std::shared_ptr<Batch> batch = std::exchange(next, nullptr);
    batch->promise.addResult(error);
    batch->promise.finish();
}

SettingsStore::SettingsStore() : d(new Private) {}

SettingsStore::~SettingsStore() {
    delete d;
}

QCoro::Task<SettingsStore*> SettingsStore::open() {
    if (g_instance)
        co_return g_instance;
    if (!g_load.running) {
        g_load.running = true;
        ++g_load.id;
        g_loadCount.fetch_add(1);
        g_load.future = QtConcurrent::run(ioPool(), &loadFile, backingFile());
    }
    const quint64 loadId = g_load.id;
    const QString path = backingFile();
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
        store->d->path = path;
        g_instance = store;
        static const bool flushAtExit = [] {
            qAddPostRoutine([] {
                if (g_instance)
                    g_instance->d->flushNow();
            });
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
    d->values.insert(key, value);
    return d->commit();
}

QCoro::Task<void> SettingsStore::setInt(const QString& key, qint64 value) {
    d->values.insert(key, value);
    return d->commit();
}

QCoro::Task<void> SettingsStore::setDouble(const QString& key, double value) {
    d->values.insert(key, value);
    return d->commit();
}

QCoro::Task<void> SettingsStore::setTextList(const QString& key, const QStringList& values) {
    // QStringList is copied on write: the caller's later changes detach from the stored list.
    d->values.insert(key, values);
    return d->commit();
}

QCoro::Task<void> SettingsStore::remove(const QString& key) {
    d->values.remove(key);
    return d->commit();
}

QString SettingsStore::backingFile() {
    if (!g_backingFile.isEmpty())
        return g_backingFile;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/settings.json");
}

void SettingsStore::setBackingFile(const QString& path) {
    g_backingFile = path;
}

void SettingsStore::resetForTesting() {
    if (g_instance) {
        while (g_instance->d->writing || g_instance->d->next)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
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
