#include "base/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <variant>
#include <vector>

using zelvo::SettingsError;
using zelvo::SettingsStore;
using zelvo::test::await;

namespace {

int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

nlohmann::json readRaw(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    return nlohmann::json::parse(data.cbegin(), data.cend(), nullptr, false);
}

enum class LargeFile { Sound, Truncated, Array };
constexpr qsizetype kLargeItems = 10000;

// A settings file of about a megabyte, so that loading it takes long enough for a second open() to
// arrive while it runs.
void writeLargeSettings(const QString& path, LargeFile kind) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray items;
    for (qsizetype i = 0; i < kLargeItems; ++i)
        items += (i ? ",\"" : "\"") + QByteArray(100, 'x') + '"';
    QByteArray text = kind == LargeFile::Array ? "[" + items + "]" : "{\"zelvo.big\": [" + items + "]}";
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
        m_path = m_folder + "/settings.json";
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_path);
    }
    void TearDown() override {
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile({});
    }

    SettingsStore* reopen() {
        SettingsStore::resetForTesting();
        return await(SettingsStore::open());
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_path;
};

TEST_F(SettingsStoreTest, ConcurrentOpensShareOneLoadAndOneInstance) {
    writeLargeSettings(m_path, LargeFile::Sound);
    const int loadsBefore = SettingsStore::loadCount();
    auto first = SettingsStore::open();
    auto second = SettingsStore::open();
    ASSERT_FALSE(first.isReady()) << "the load of a megabyte should still run off the UI thread";
    SettingsStore* a = await(std::move(first));
    SettingsStore* b = await(std::move(second));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(SettingsStore::loadCount(), loadsBefore + 1);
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

    auto removal = store->remove("user_token");
    EXPECT_FALSE(removal.isReady()) << "the file write cannot have finished yet";
    EXPECT_EQ(store->getText("user_token"), std::nullopt);
    await(std::move(removal));

    EXPECT_FALSE(readRaw(m_path).contains("zelvo.user_token"));
    EXPECT_EQ(reopen()->getText("user_token"), std::nullopt);
}

TEST_F(SettingsStoreTest, SetValueIsReadableAtOnce) {
    SettingsStore* store = await(SettingsStore::open());
    auto write = store->setDouble("window_width", 1280.0);
    EXPECT_FALSE(write.isReady());
    EXPECT_EQ(store->getDouble("window_width"), 1280.0);
    await(std::move(write));
}

TEST_F(SettingsStoreTest, StoredListIsIndependentOfTheCallersList) {
    SettingsStore* store = await(SettingsStore::open());
    QStringList mine{"a", "b"};
    auto write = store->setTextList("upload_tasks", mine);
    mine[0] = "changed";
    mine.append("c");
    EXPECT_EQ(store->getTextList("upload_tasks"), (QStringList{"a", "b"}));

    QStringList read = *store->getTextList("upload_tasks");
    read.clear();
    EXPECT_EQ(store->getTextList("upload_tasks"), (QStringList{"a", "b"}));

    await(std::move(write));
    EXPECT_EQ(reopen()->getTextList("upload_tasks"), (QStringList{"a", "b"}));
}

using Typed = std::variant<QString, qint64, double, QStringList>;
struct RoundTripCase {
    const char* key;
    Typed value;
};

TEST_F(SettingsStoreTest, TypesSurviveAReloadFromDisk) {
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

    SettingsStore* reloaded = reopen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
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
    EXPECT_EQ(raw.size(), cases.size());
    for (const auto& [key, value] : raw.items())
        EXPECT_EQ(key.rfind("zelvo.", 0), 0u) << key;
    EXPECT_TRUE(raw["zelvo.double_integral"].is_number_float());
    EXPECT_TRUE(raw["zelvo.int"].is_number_integer());
}

TEST_F(SettingsStoreTest, MissingKeysReadAsAbsent) {
    SettingsStore* store = await(SettingsStore::open());
    EXPECT_EQ(store->getText("download_directory"), std::nullopt);
    EXPECT_EQ(store->getInt("token_expiry"), std::nullopt);
    EXPECT_EQ(store->getDouble("video_volume"), std::nullopt);
    EXPECT_EQ(store->getTextList("completed_download_tasks"), std::nullopt);
    await(store->setText("Key", "upper"));
    EXPECT_EQ(store->getText("key"), std::nullopt) << "keys are case-sensitive";
}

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

struct BrokenFileCase {
    const char* name;
    std::function<void(const QString& path)> make;
};

TEST_F(SettingsStoreTest, FailedLoadReachesEveryWaiterAndIsRetried) {
    const std::vector<BrokenFileCase> cases = {
        {"path is a folder", [](const QString& p) { QDir().mkpath(p); }},
        {"not JSON", [](const QString& p) { writeLargeSettings(p, LargeFile::Truncated); }},
        {"JSON but not an object", [](const QString& p) { writeLargeSettings(p, LargeFile::Array); }},
    };
    int sharedLoads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore::resetForTesting();
        QDir(m_folder).removeRecursively();
        c.make(m_path);

        const int loadsBefore = SettingsStore::loadCount();
        auto first = SettingsStore::open();
        auto second = SettingsStore::open();
        // A load that fails fast can be over before the second call; then that call is a retry.
        const bool shared = !first.isReady();
        sharedLoads += shared ? 1 : 0;
        EXPECT_THROW(await(std::move(first)), SettingsError);
        EXPECT_THROW(await(std::move(second)), SettingsError);
        EXPECT_EQ(SettingsStore::loadCount(), loadsBefore + (shared ? 1 : 2));

        // Once the file is sound the next open() loads it again.
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        QFile good(m_path);
        ASSERT_TRUE(good.open(QIODevice::WriteOnly));
        good.write(R"({"zelvo.window_width": 1024.0, "other": 1})");
        good.close();
        const int loadsBeforeRetry = SettingsStore::loadCount();
        SettingsStore* store = await(SettingsStore::open());
        EXPECT_EQ(SettingsStore::loadCount(), loadsBeforeRetry + 1);
        EXPECT_EQ(store->getDouble("window_width"), 1024.0);
        EXPECT_EQ(store->getInt("other"), std::nullopt) << "entries without the prefix are not ours";
    }
    EXPECT_GE(sharedLoads, 2) << "the large broken files should have failed while both calls waited";
}

TEST_F(SettingsStoreTest, FailedWriteRaisesAndKeepsTheValueInMemory) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("download_directory", "/old"));
    // A folder in the way of the file makes every write fail.
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_TRUE(QDir().mkpath(m_path));

    EXPECT_THROW(await(store->setText("download_directory", "/new")), SettingsError);
    EXPECT_EQ(store->getText("download_directory"), "/new");
    EXPECT_THROW(await(store->remove("download_directory")), SettingsError);
    EXPECT_EQ(store->getText("download_directory"), std::nullopt);

    // The store keeps working once the file can be written again.
    ASSERT_TRUE(QDir(m_path).removeRecursively());
    await(store->setInt("login_time", 5));
    const nlohmann::json raw = readRaw(m_path);
    EXPECT_EQ(raw, nlohmann::json({{"zelvo.login_time", 5}}));
}

TEST_F(SettingsStoreTest, FileAndFolderAreOwnerOnly) {
    SettingsStore* store = await(SettingsStore::open());
    await(store->setText("user_token", "tok-mode-1"));
    zelvo::test::recordSecret("tok-mode-1");
    EXPECT_EQ(fileMode(m_path), 0600);
    EXPECT_EQ(fileMode(m_folder), 0700);
    // A rewrite keeps the mode, and leaves no temporary file behind.
    await(store->setText("user_token", "tok-mode-2"));
    zelvo::test::recordSecret("tok-mode-2");
    EXPECT_EQ(fileMode(m_path), 0600);
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.json"});
}

TEST_F(SettingsStoreTest, LoadRemovesTemporariesLeftByAKilledWrite) {
    ASSERT_TRUE(QDir().mkpath(m_folder));
    for (const char* name : {"settings.json.AbC123", "settings.json.bak", "other.json.AbC123"}) {
        QFile f(m_folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{");
    }
    await(SettingsStore::open());
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"other.json.AbC123", "settings.json.bak"}));
}

TEST_F(SettingsStoreTest, DefaultFileLivesInTheApplicationDataFolder) {
    SettingsStore::setBackingFile({});
    EXPECT_EQ(SettingsStore::backingFile(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/settings.json");
}

// While one write runs, later sets are collected into the next write; every caller still
// completes only once its own value is on disk.
TEST_F(SettingsStoreTest, QuickSetsShareWritesAndEachCompletesWhenOnDisk) {
    SettingsStore* store = await(SettingsStore::open());
    constexpr int kSets = 100;
    const int writesBefore = SettingsStore::fileWriteCount();
    std::vector<qint64> seenOnDisk(kSets, -1);
    int done = 0;
    auto setAndCheck = [&](int i) -> QCoro::Task<> {
        co_await store->setInt("counter", i);
        seenOnDisk[size_t(i)] = readRaw(m_path).value("zelvo.counter", qint64(-1));
        ++done;
    };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kSets; ++i)
        tasks.push_back(setAndCheck(i));
    ASSERT_TRUE(zelvo::test::waitUntil([&] { return done == kSets; }, 20000));

    const int writes = SettingsStore::fileWriteCount() - writesBefore;
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 3);
    for (int i = 0; i < kSets; ++i)
        EXPECT_GE(seenOnDisk[size_t(i)], i) << "set " << i << " completed before it was on disk";
    EXPECT_EQ(reopen()->getInt("counter"), kSets - 1);
}

} // namespace
