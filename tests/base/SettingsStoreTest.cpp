/*
 * Exercises the settings store through its asynchronous interface and checks the results both in
 * memory and on disk. The fixture points the store at a new temporary folder, tests await open()
 * and the setters, and reopen() forces the next read to come from the file. Helper functions read
 * the database over a separate connection, or plant old, large or damaged files before the store
 * loads. The store is one shared instance with a configurable path, so it has to be reset before
 * that path changes or its files are replaced. Load and write counters are running totals, so
 * tests compare differences.
 */
#include "base/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

// The store owns its database connection: a copy would close it twice.
static_assert(!std::is_copy_constructible_v<zelvo::SettingsStore>);
static_assert(!std::is_copy_assignable_v<zelvo::SettingsStore>);

using zelvo::SettingsError;
using zelvo::SettingsStore;
using zelvo::test::await;

namespace {

// Returns the permission bits without the file type: a regular file's 0100600 becomes 0600. A
// failed stat gives -1, which equals no mode, so a missing file fails the comparison.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// What another reader of the database sees: every committed row, its value parsed from JSON.
// Null when the database cannot be read.
nlohmann::json readRaw(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed in
        // that case too.
        sqlite3_close(db);
        return nullptr;
    }
    // Starts as an empty object so that a table without rows reads as {} and stays distinct from
    // null, which means failure.
    nlohmann::json rows = nlohmann::json::object();
    sqlite3_stmt* select = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT key, value FROM settings", -1, &select, nullptr);
    // rc carries the state of both calls: a failed prepare skips the loop, and a step that returns
    // no row ends it with either SQLITE_DONE or an error code.
    while (rc == SQLITE_OK && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        // With exceptions turned off, text that is not JSON becomes a discarded value instead of
        // ending the read.
        rows[key] = nlohmann::json::parse(value, nullptr, false);
        // The step left SQLITE_ROW here, and the loop condition needs SQLITE_OK to go on to the
        // next row.
        rc = SQLITE_OK;
    }
    // The statement goes first, because sqlite3_close() refuses to close a connection that still
    // has one.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rc == SQLITE_DONE ? rows : nlohmann::json(nullptr);
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders, since the store's own folder does not exist at the start of a test.
// A failed ASSERT leaves only this function, and the calling test goes on.
void writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Sound is a valid settings object, Truncated is the same object without its end, and Array is
// valid JSON of the wrong shape.
enum class LargeFile { Sound, Truncated, Array };
// Each item takes 103 bytes with its quotes and comma, so 10000 of them come to about 1.03 million
// bytes.
constexpr qsizetype kLargeItems = 10000;

// A settings file of about a megabyte, so that loading it takes long enough for a second open() to
// arrive while it runs.
void writeLargeSettings(const QString& path, LargeFile kind) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray items;
    for (qsizetype i = 0; i < kLargeItems; ++i)
        items += (i ? ",\"" : "\"") + QByteArray(100, 'x') + '"';
    QByteArray text = kind == LargeFile::Array ? "[" + items + "]" : "{\"zelvo.big\": [" + items + "]}";
    // The two bytes cut off are the closing ] and }, so the text is well formed up to its very end
    // and a parser has to read all of it to notice.
    if (kind == LargeFile::Truncated)
        text.chop(2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Each test gets its own backing file in a folder the store has to create.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.filePath("profile");
        m_path = m_folder + "/settings.sqlite3";
        m_legacy = m_folder + "/settings.json";
        // Reset comes before the new path, so that the next open() loads from this test's file
        // instead of returning a store left by an earlier test.
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_path);
    }
    // Lets go of the store before m_dir deletes the folder, and goes back to the default path so
    // that nothing keeps pointing into a deleted folder.
    void TearDown() override {
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile({});
    }

    // Drops the values in memory, so what the returned store knows was read from disk. Callers go
    // on with the returned pointer and not with one obtained before the reset.
    SettingsStore* reopen() {
        SettingsStore::resetForTesting();
        return await(SettingsStore::open());
    }

    // The files in the profile folder, sorted by name.
    QStringList folderEntries() const {
        // Hidden and system entries are listed too, so that a leftover temporary file cannot
        // escape a comparison with the expected names.
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_path;
    QString m_legacy;
};

TEST_F(SettingsStoreTest, ConcurrentOpensShareOneLoadAndOneInstance) {
    writeLargeSettings(m_legacy, LargeFile::Sound);
    // The counter goes on across tests, so the checks use the difference from this value.
    const int loadsBefore = SettingsStore::loadCount();
    auto first = SettingsStore::open();
    auto second = SettingsStore::open();
    ASSERT_FALSE(first.isReady()) << "the load of a megabyte should still run off the UI thread";
    SettingsStore* a = await(std::move(first));
    SettingsStore* b = await(std::move(second));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(SettingsStore::loadCount(), loadsBefore + 1);
    // The file has the key as zelvo.big. Callers leave out the prefix and the store adds it.
    EXPECT_EQ(a->getTextList("big")->size(), kLargeItems);

    auto later = SettingsStore::open();
    EXPECT_TRUE(later.isReady()) << "a loaded store is returned at once";
    EXPECT_EQ(await(std::move(later)), a);
    EXPECT_EQ(SettingsStore::loadCount(), loadsBefore + 1);
}

TEST_F(SettingsStoreTest, RemovedKeyIsAbsentBeforeTheWriteFinishes) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("user_token", "tok-remove-1"));
    zelvo::test::recordSecret("tok-remove-1");

    // The task is held without being awaited, which allows a look at the state between the change
    // in memory and the end of the write.
    auto removal = store->remove("user_token");
    EXPECT_FALSE(removal.isReady()) << "the file write cannot have finished yet";
    EXPECT_EQ(store->getText("user_token"), std::nullopt);
    await(std::move(removal));

    // Read over a second connection, so this shows the committed state and not the store's memory.
    EXPECT_FALSE(readRaw(m_path).contains("zelvo.user_token"));
    EXPECT_EQ(reopen()->getText("user_token"), std::nullopt);
}

TEST_F(SettingsStoreTest, SetValueIsReadableAtOnce) {
    SettingsStore* store = await(SettingsStore::open());
    // As with remove(), the new value counts from the call on, and the task completes later, when
    // the write is done.
    auto write = store->setDouble("window_width", 1280.0);
    EXPECT_FALSE(write.isReady());
    EXPECT_EQ(store->getDouble("window_width"), 1280.0);
    await(std::move(write));
}

TEST_F(SettingsStoreTest, StoredListIsIndependentOfTheCallersList) {
    SettingsStore* store = await(SettingsStore::open());
    QStringList mine{"a", "b"};
    auto write = store->setTextList("upload_tasks", mine);
    // The list is changed while the write is still pending, so both the value in memory and the
    // one being written must be the store's own copy.
    mine[0] = "changed";
    mine.append("c");
    EXPECT_EQ(store->getTextList("upload_tasks"), (QStringList{"a", "b"}));

    // The same in the other direction: clearing a list that was read must not reach the stored
    // one.
    QStringList read = *store->getTextList("upload_tasks");
    read.clear();
    EXPECT_EQ(store->getTextList("upload_tasks"), (QStringList{"a", "b"}));

    await(std::move(write));
    EXPECT_EQ(reopen()->getTextList("upload_tasks"), (QStringList{"a", "b"}));
}

using Typed = std::variant<QString, qint64, double, QStringList>;
// The alternative held in value decides which setter and getter the test calls for the key.
struct RoundTripCase {
    const char* key;
    Typed value;
};

TEST_F(SettingsStoreTest, TypesSurviveAReloadFromDisk) {
    // The values sit where types are easily mixed up or cut short: 800.0 must not return as an
    // integer, text that looks like JSON must stay text, the 64-bit limits must not pass through a
    // double, and an empty list must differ from a list holding one empty string.
    const std::vector<RoundTripCase> cases = {
        {"text", QString("D:/Zelvo云盘下载")},
        {"empty_text", QString("")},
        {"json_like_text", QString(R"({"a":1,"b":[true,null]})")},
        {"int", qint64(1700000000123)},
        {"int_negative", qint64(-42)},
        {"int_max", std::numeric_limits<qint64>::max()},
        {"int_min", std::numeric_limits<qint64>::min()},
        {"int_zero", qint64(0)},
        {"double_integral", 800.0},
        {"double_fraction", 0.1},
        {"double_tiny", -1e-300},
        {"double_zero", 0.0},
        {"list", QStringList{"一", "two", R"({"x":"y"})"}},
        {"list_empty", QStringList{}},
        {"list_of_empty", QStringList{""}},
    };
    SettingsStore* store = await(SettingsStore::open());
    for (const auto& c : cases) {
        // The final else takes string lists, so a type added to Typed needs its own branch here
        // and in the reading loop below.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    await(store->setText(c.key, v));
                else if constexpr (std::is_same_v<T, qint64>)
                    await(store->setInt(c.key, v));
                else if constexpr (std::is_same_v<T, double>)
                    await(store->setDouble(c.key, v));
                else
                    await(store->setTextList(c.key, v));
            },
            c.value);
    }

    // A fresh load, since reading from the first store would show only what it still had in
    // memory.
    SettingsStore* reloaded = reopen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The getters return optionals, and comparing one with a plain value fails when it
                // is empty. A lost key is therefore reported as well as a changed value.
                if constexpr (std::is_same_v<T, QString>)
                    EXPECT_EQ(reloaded->getText(c.key), v);
                else if constexpr (std::is_same_v<T, qint64>)
                    EXPECT_EQ(reloaded->getInt(c.key), v);
                else if constexpr (std::is_same_v<T, double>)
                    EXPECT_EQ(reloaded->getDouble(c.key), v);
                else
                    EXPECT_EQ(reloaded->getTextList(c.key), v);
            },
            c.value);
    }

    // On disk every key carries the store's prefix, and numbers keep their kind.
    const nlohmann::json raw = readRaw(m_path);
    ASSERT_TRUE(raw.is_object());
    // One row per case: no two keys fell together and the store added no rows of its own.
    EXPECT_EQ(raw.size(), cases.size());
    for (const auto& [key, value] : raw.items())
        EXPECT_EQ(key.rfind("zelvo.", 0), 0u) << key;
    // Written as an integer, 800 would load as an int and no longer be found by getDouble().
    EXPECT_TRUE(raw["zelvo.double_integral"].is_number_float());
    EXPECT_TRUE(raw["zelvo.int"].is_number_integer());
}

// Absence is an empty optional for each type, so callers can tell a missing key from a stored 0 or
// an empty text.
TEST_F(SettingsStoreTest, MissingKeysReadAsAbsent) {
    SettingsStore* store = await(SettingsStore::open());
    EXPECT_EQ(store->getText("download_directory"), std::nullopt);
    EXPECT_EQ(store->getInt("token_expiry"), std::nullopt);
    EXPECT_EQ(store->getDouble("video_volume"), std::nullopt);
    EXPECT_EQ(store->getTextList("completed_download_tasks"), std::nullopt);
    await(store->setText("Key", "upper"));
    EXPECT_EQ(store->getText("key"), std::nullopt) << "keys are case-sensitive";
}

// What happens depends on the build: with Qt's debug checks on, the process stops with a message
// naming the key and the stored type, and otherwise the value reads as absent.
TEST_F(SettingsStoreTest, ReadingWithAnotherTypeIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("download_directory", "/tmp/downloads"));
#ifndef QT_NO_DEBUG
    EXPECT_DEATH(store->getInt("download_directory"), "download_directory holds a text");
#else
    EXPECT_EQ(store->getInt("download_directory"), std::nullopt);
#endif
}

// A load that fails for a reason other than a damaged store (here: the folder cannot be made)
// reaches every waiter and is tried again by the next open().
TEST_F(SettingsStoreTest, FailedLoadReachesEveryWaiterAndIsRetried) {
    // A plain file takes the folder's name, so the folder cannot be created and the load fails
    // with nothing wrong in the database itself.
    writeBytes(m_folder, "a file where the folder should be");

    const int loadsBefore = SettingsStore::loadCount();
    auto first = SettingsStore::open();
    auto second = SettingsStore::open();
    // A load that fails fast can be over before the second call; then that call is a retry.
    const bool shared = !first.isReady();
    EXPECT_THROW(await(std::move(first)), SettingsError);
    EXPECT_THROW(await(std::move(second)), SettingsError);
    // If both calls met the same load, one was counted. If the first had already failed, the
    // second call started its own, which makes two.
    EXPECT_EQ(SettingsStore::loadCount(), loadsBefore + (shared ? 1 : 2));
    EXPECT_EQ(readBytes(m_folder), "a file where the folder should be") << "not a damaged store: left alone";

    // With the obstacle gone the next open() has to load again, so the earlier failure must not
    // have been remembered.
    ASSERT_TRUE(QFile::remove(m_folder));
    const int loadsBeforeRetry = SettingsStore::loadCount();
    SettingsStore* store = await(SettingsStore::open());
    EXPECT_EQ(SettingsStore::loadCount(), loadsBeforeRetry + 1);
    // A load that could not run is not a reset: nothing was set aside, so the user gets no notice.
    EXPECT_FALSE(store->takeResetNotice());
    await(store->setDouble("window_width", 1024.0));
    EXPECT_EQ(reopen()->getDouble("window_width"), 1024.0);
}

TEST_F(SettingsStoreTest, FailedWriteRaisesAndKeepsTheValueInMemory) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("download_directory", "/old"));
    // A folder in the way of the file makes every write fail.
    ASSERT_TRUE(QFile::remove(m_path));
    // The folder now has the database's own name, so no file can be created there.
    ASSERT_TRUE(QDir().mkpath(m_path));

    EXPECT_THROW(await(store->setText("download_directory", "/new")), SettingsError);
    // Memory follows the request even though the write failed. The exception is the caller's only
    // sign that the value would not survive a restart.
    EXPECT_EQ(store->getText("download_directory"), "/new");
    EXPECT_THROW(await(store->remove("download_directory")), SettingsError);
    EXPECT_EQ(store->getText("download_directory"), std::nullopt);

    // The store keeps working once the file can be written again.
    ASSERT_TRUE(QDir(m_path).removeRecursively());
    await(store->setInt("login_time", 5));
    const nlohmann::json raw = readRaw(m_path);
    // The old download_directory row is absent, because the database is written anew from memory,
    // where the failed remove() had still taken effect.
    EXPECT_EQ(raw, nlohmann::json({{"zelvo.login_time", 5}}));
}

TEST_F(SettingsStoreTest, FileAndFolderAreOwnerOnly) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("user_token", "tok-mode-1"));
    zelvo::test::recordSecret("tok-mode-1");
    EXPECT_EQ(fileMode(m_folder), 0700);
    // SQLite keeps these two side files next to a database in write-ahead mode. The -wal file
    // holds recent values, the token among them, so it needs the same protection as the database.
    const QStringList files{"settings.sqlite3", "settings.sqlite3-shm", "settings.sqlite3-wal"};
    EXPECT_EQ(folderEntries(), files);
    for (const QString& name : files)
        EXPECT_EQ(fileMode(m_folder + "/" + name), 0600) << name.toStdString();
    // A second write checks that replacing a value does not loosen the mode set at creation.
    await(store->setText("user_token", "tok-mode-2"));
    zelvo::test::recordSecret("tok-mode-2");
    EXPECT_EQ(fileMode(m_path), 0600);

    // A database that an earlier run left readable by others is made owner-only again.
    SettingsStore::resetForTesting();
    // These flags make the mode 0644. Opening the store must bring it back to 0600 without any
    // write by the caller.
    ASSERT_TRUE(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    await(SettingsStore::open());
    EXPECT_EQ(fileMode(m_path), 0600);
}

// Older clients wrote their JSON file through temporaries that a killed write left behind.
TEST_F(SettingsStoreTest, LoadRemovesTemporariesLeftByAKilledWriteOfAnOlderClient) {
    // Of the three names, the load may delete just the first, with its six-character ending. A
    // .bak file and another program's temporary must stay.
    for (const char* name : {"settings.json.AbC123", "settings.json.bak", "other.json.AbC123"})
        writeBytes(m_folder + "/" + name, "{");
    await(SettingsStore::open());
    EXPECT_EQ(folderEntries(), (QStringList{"other.json.AbC123", "settings.json.bak", "settings.sqlite3",
                                            "settings.sqlite3-shm", "settings.sqlite3-wal"}));
}

TEST_F(SettingsStoreTest, DefaultFileLivesInTheApplicationDataFolder) {
    // An empty path selects the default location. The test asks for paths without opening the
    // store, so it does not touch the user's real settings.
    SettingsStore::setBackingFile({});
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(SettingsStore::backingFile(), folder + "/settings.sqlite3");
    EXPECT_EQ(SettingsStore::legacyFile(), folder + "/settings.json");
    // A database that has the old file's name has nothing to import.
    SettingsStore::setBackingFile(m_legacy);
    // Without this exception the store would take its own database for an old JSON file and try to
    // import it.
    EXPECT_EQ(SettingsStore::legacyFile(), QString());
}

// While one write runs, later sets are collected into the next write; every caller still
// completes only once its own value is on disk.
TEST_F(SettingsStoreTest, QuickSetsShareWritesAndEachCompletesWhenOnDisk) {
    SettingsStore* store = await(SettingsStore::open());
    constexpr int kSets = 100;
    // The counter includes writes made by open() and by earlier tests, so it is read after the
    // store has loaded.
    const int writesBefore = SettingsStore::fileWriteCount();
    std::vector<qint64> seenOnDisk(kSets, -1);
    int done = 0;
    // Keep this lambda in a named variable that outlives the tasks: the coroutines reach store,
    // seenOnDisk and done through its captures each time they resume.
    auto setAndCheck = [&](int i) -> QCoro::Task<> {
        co_await store->setInt("counter", i);
        // Read right after this caller's own set completes. The value may be higher than i,
        // because later sets can share the same write, but never lower.
        seenOnDisk[size_t(i)] = readRaw(m_path).value("zelvo.counter", qint64(-1));
        ++done;
    };
    // Keeps the tasks alive while they are suspended. They all start before the event loop runs
    // again, which is what lets the sets pile up behind the first write.
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kSets; ++i)
        tasks.push_back(setAndCheck(i));
    ASSERT_TRUE(zelvo::test::waitUntil([&] { return done == kSets; }, 20000));

    const int writes = SettingsStore::fileWriteCount() - writesBefore;
    EXPECT_GE(writes, 1);
    // One write can take the first set and a second the other 99. The limit of three leaves room
    // for one more, while a write per set would need 100.
    EXPECT_LE(writes, 3);
    for (int i = 0; i < kSets; ++i)
        EXPECT_GE(seenOnDisk[size_t(i)], i) << "set " << i << " completed before it was on disk";
    // The sets are applied in call order, so the last one, 99, is what remains.
    EXPECT_EQ(reopen()->getInt("counter"), kSets - 1);
}

// A database removed while the client runs would swallow every later write; the next write
// starts a new one at the path and puts every value in it.
TEST_F(SettingsStoreTest, DatabaseRemovedWhileOpenIsWrittenAgainInFull) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("download_directory", "/downloads"));
    await(store->setTextList("upload_tasks", {"{\"id\":1}"}));
    // All three files go, so nothing of the earlier values can be recovered from disk and they
    // have to come from the store's memory.
    for (const QString& suffix : {"", "-wal", "-shm"})
        QFile::remove(m_path + suffix);

    await(store->setDouble("video_volume", 55.0));
    // Only video_volume was set after the removal. The other two rows show that the write covered
    // all values and not just the changed one.
    EXPECT_EQ(readRaw(m_path), nlohmann::json({{"zelvo.download_directory", "/downloads"},
                                               {"zelvo.upload_tasks", {"{\"id\":1}"}},
                                               {"zelvo.video_volume", 55.0}}));
    SettingsStore* reloaded = reopen();
    EXPECT_EQ(reloaded->getText("download_directory"), "/downloads");
    EXPECT_FALSE(reloaded->takeResetNotice());
}

TEST_F(SettingsStoreTest, OlderJsonFileIsImportedOnceAndKeptAside) {
    // Four of the six entries can be imported. foreign lacks the prefix, and zelvo.odd holds an
    // object, which is none of the four value types, so the database ends up with 4 rows.
    const QByteArray old =
        R"({"zelvo.download_directory": "/home/u/下载", "zelvo.token_expiry": 1700000000123,
        "zelvo.window_width": 1280.0, "zelvo.upload_tasks": ["{\"a\":1}", ""], "foreign": 1,
        "zelvo.odd": {"nested": true}})";
    writeBytes(m_legacy, old);

    SettingsStore* store = await(SettingsStore::open());
    // Bringing in an old file is a normal start, not a reset.
    EXPECT_FALSE(store->takeResetNotice());
    EXPECT_EQ(store->getText("download_directory"), "/home/u/下载");
    EXPECT_EQ(store->getInt("token_expiry"), 1700000000123);
    EXPECT_EQ(store->getDouble("window_width"), 1280.0);
    EXPECT_EQ(store->getTextList("upload_tasks"), (QStringList{"{\"a\":1}", ""}));
    EXPECT_EQ(store->getInt("foreign"), std::nullopt) << "entries without the prefix are not ours";

    // In the database at once, and the old file kept unchanged under another name.
    EXPECT_EQ(readRaw(m_path).size(), 4u);
    EXPECT_FALSE(QFile::exists(m_legacy));
    const QStringList kept = QDir(m_folder).entryList({"settings.json.imported-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^settings\.json\.imported-\d{8}-\d{6}$)").match(kept[0]).hasMatch())
        << kept[0].toStdString();
    // Compared byte for byte, so the entries that were not imported are still there in the kept
    // file.
    EXPECT_EQ(readBytes(m_folder + "/" + kept[0]), old);

    // Imported once: an old file seen again (a rename cut short by a kill) does not overwrite
    // what was set since, and is moved aside as well.
    await(store->setText("download_directory", "/newer"));
    // The old file still says /home/u/下载, so importing it a second time would undo the newer value
    // set above.
    writeBytes(m_legacy, old);
    SettingsStore* reloaded = reopen();
    EXPECT_EQ(reloaded->getText("download_directory"), "/newer");
    EXPECT_FALSE(QFile::exists(m_legacy));
    // The second old file is kept beside the first and does not replace it.
    EXPECT_EQ(QDir(m_folder).entryList({"settings.json.imported-*"}).size(), 2);
}

struct DamagedCase {
    const char* name;
    // Makes the damage; returns the path of what must be set aside.
    std::function<QString(const QString& database, const QString& legacy)> make;
};

// A database of a few hundred kilobytes, written and closed by the store itself.
void writeSoundDatabase(const QString& path) {
    // The store is reset at both ends: first so that it opens the given path, and last so that the
    // database is closed before a case damages the file.
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(path);
    SettingsStore* store = await(SettingsStore::open());
    // Twenty lists of 40 texts with 400 characters come to 320,000 characters, far more than the
    // three pages that the truncated case leaves.
    for (int i = 0; i < 20; ++i)
        await(store->setTextList(QStringLiteral("records_%1").arg(i), QStringList(40, QString(400, 'r'))));
    await(store->setText("download_directory", "/kept"));
    SettingsStore::resetForTesting();
}

void overwriteAt(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    // ReadWrite keeps the rest of the file. Opening with WriteOnly would empty it first, and the
    // damage would no longer be limited to the given offset.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    file.write(bytes);
}

// Damaged settings never lock the user out: the bad file is kept under a name with the time,
// the store starts empty, says so once, and works from then on.
TEST_F(SettingsStoreTest, DamagedStoreIsSetAsideAndStartsEmptyWithOneNotice) {
    const std::vector<DamagedCase> cases = {
        {"database is a folder",
         [](const QString& db, const QString&) {
             QDir().mkpath(db);
             writeBytes(db + "/inside", "kept");
             return db;
         }},
        {"database is text",
         [](const QString& db, const QString&) {
             // This is a good old-style settings file under the database's name. It must be set
             // aside like other damage and not be imported.
             writeBytes(db, R"({"zelvo.download_directory": "/kept"})");
             return db;
         }},
        {"database truncated",
         [](const QString& db, const QString&) {
             writeSoundDatabase(db);
             // Keeps 12288 bytes. The header is intact, so the file still looks like a database,
             // but most of the pages it refers to are gone.
             QFile::resize(db, 3 * 4096);
             return db;
         }},
        {"database with a broken page",
         [](const QString& db, const QString&) {
             writeSoundDatabase(db);
             // The second page is the table's root; garbage there is no b-tree page.
             overwriteAt(db, 4096, QByteArray(64, '\xEE'));
             // The first page is left whole, so the damage is found only when the table itself is
             // read.
             return db;
         }},
        {"old file truncated",
         [](const QString&, const QString& legacy) {
             writeLargeSettings(legacy, LargeFile::Truncated);
             return legacy;
         }},
        {"old file not JSON",
         [](const QString&, const QString& legacy) {
             writeBytes(legacy, "zelvo.download_directory=/kept");
             return legacy;
         }},
        {"old file not an object",
         [](const QString&, const QString& legacy) {
             writeLargeSettings(legacy, LargeFile::Array);
             return legacy;
         }},
        {"old file is a folder",
         [](const QString&, const QString& legacy) {
             QDir().mkpath(legacy);
             writeBytes(legacy + "/inside", "kept");
             return legacy;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's store still has its database open, so it is let go before the folder
        // is deleted.
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_path);
        QDir(m_folder).removeRecursively();
        const QString bad = c.make(m_path, m_legacy);
        // Some cases reset the store while making their damage, so the path is set once more to
        // give each case the same start.
        SettingsStore::setBackingFile(m_path);
        const QFileInfo badInfo(bad);
        // Read before open(), which moves the file away. A folder has no bytes of its own and is
        // checked through the file inside it.
        const QByteArray badBytes = badInfo.isFile() ? readBytes(bad) : QByteArray();

        SettingsStore* store = nullptr;
        // ASSERT stops the test on an exception, since the lines below would otherwise use a null
        // pointer.
        ASSERT_NO_THROW(store = await(SettingsStore::open()));
        // Several of the damaged files contain /kept for this key, so an absent value shows that
        // nothing was taken over from them.
        EXPECT_EQ(store->getText("download_directory"), std::nullopt) << "starts empty";
        EXPECT_TRUE(store->takeResetNotice());
        EXPECT_FALSE(store->takeResetNotice()) << "the user is told once";

        // Kept beside, named with the time, as it was.
        const QString name = QFileInfo(bad).fileName();
        // Directories are listed as well, because in two cases the damaged item is a folder.
        const QStringList aside =
            QDir(m_folder).entryList({name + ".corrupt-*"}, QDir::AllEntries | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1) << folderEntries().join(", ").toStdString();
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(name) + R"(\.corrupt-\d{8}-\d{6}$)")
                        .match(aside[0])
                        .hasMatch())
            << aside[0].toStdString();
        const QString kept = m_folder + "/" + aside[0];
        // The kept path is asked too, because by now a new database file may stand where the
        // damaged folder was.
        if (badInfo.isDir() || QFileInfo(kept).isDir())
            EXPECT_EQ(readBytes(kept + "/inside"), "kept");
        else
            EXPECT_EQ(readBytes(kept), badBytes);

        // The new store works and the next start is a normal one.
        await(store->setText("download_directory", "/fresh"));
        // Loading a second time shows that the damage is dealt with once: the fresh value is found
        // and no further notice waits for the user.
        SettingsStore* reloaded = reopen();
        EXPECT_EQ(reloaded->getText("download_directory"), "/fresh");
        EXPECT_FALSE(reloaded->takeResetNotice());
    }
}

} // namespace
