/*
 * Checks how a session is saved, read, expired and cleared in the settings store, under a clock
 * that the tests set themselves. A test either seeds keys through m_settings and asks the session
 * store about them, or saves through the session store and reads the keys back. Each test gets a
 * settings file of its own, and reloaded() reopens it so that the check is made on the file and
 * not on memory. After reloaded() a test must go on with the pointer it returns. The sign token is
 * the one key that outlives both clearing and expiry.
 */
#include "account/SessionStore.h"

#include "base/SettingsStore.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using zelvo::SessionStore;
using zelvo::SettingsStore;
using zelvo::test::await;

namespace {

// Milliseconds since the Unix epoch, the unit of QDateTime::currentMSecsSinceEpoch(). A fixed
// value lets expiry times be compared exactly.
constexpr qint64 kNow = 1'700'000'000'000;
// The LL suffix makes the product 64 bits wide. One day, 86,400,000, would still fit in 32 bits,
// but the 30 days used below are 2,592,000,000 and would not.
constexpr qint64 kDay = 24LL * 60 * 60 * 1000;

class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The order matters: the instance left by an earlier test is dropped first, then the path
        // is set, and only then is the store opened, so it reads this test's file.
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(m_dir.filePath("settings.json"));
        m_settings = await(SettingsStore::open());
        for (const char* secret :
             {"acc-tok-old", "acc-tok-new", "ref-tok-old", "ref-tok-new", "sign-tok-old", "sign-tok-new"})
            zelvo::test::recordSecret(secret);
    }
    // Runs while m_dir still exists, as the folder is removed only when the fixture is destroyed.
    // Later tests in the process therefore do not inherit a path into a deleted folder.
    void TearDown() override {
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile({});
    }

    // A complete stored session, saved a day before kNow.
    void seedSession() {
        await(m_settings->setText("user_token", "acc-tok-old"));
        await(m_settings->setText("refresh_token", "ref-tok-old"));
        await(m_settings->setInt("token_expiry", kNow + 29 * kDay));
        await(m_settings->setText("user_info", R"({"ID":"7","nickname":"old"})"));
        await(m_settings->setText("sign_token", "sign-tok-old"));
        await(m_settings->setInt("login_time", kNow - kDay));
    }

    // Reads the store as it is on disk, so that what the session store claims to have written is
    // checked against the file.
    SettingsStore* reloaded() {
        // m_settings is replaced along with the instance, so the loops that seed again after a
        // reload write through the new store.
        SettingsStore::resetForTesting();
        m_settings = await(SettingsStore::open());
        return m_settings;
    }

    qint64 m_now = kNow;
    // The lambda reads m_now at each call, so assigning m_now moves the clock for the next
    // operation. The session store is constructed before SetUp() has chosen the backing file, so
    // it must not be used earlier than that.
    SessionStore m_session{[this] { return m_now; }};
    QTemporaryDir m_dir;
    SettingsStore* m_settings = nullptr;
};

TEST_F(SessionStoreTest, FullSaveWritesEveryKeyOneWriteEach) {
    const nlohmann::ordered_json info = {{"ID", "42"}, {"nickname", "新用户"}, {"store", 10}};
    // The counter is static and already includes writes from before, so only the difference is
    // compared.
    const int writesBefore = SettingsStore::fileWriteCount();
    await(m_session.save("acc-tok-new", QString("ref-tok-new"), info, QString("sign-tok-new")));
    EXPECT_EQ(SettingsStore::fileWriteCount() - writesBefore, 6) << "each write is awaited on its own";

    SettingsStore* s = reloaded();
    EXPECT_EQ(s->getText("user_token"), "acc-tok-new");
    EXPECT_EQ(s->getText("refresh_token"), "ref-tok-new");
    // 1,700,000,000,000 plus 2,592,000,000 gives an expiry of 1,702,592,000,000.
    EXPECT_EQ(s->getInt("token_expiry"), kNow + SessionStore::kSessionLifetimeMs);
    // The comparison is on the text, which works because ordered_json dumps its keys in the order
    // they were given.
    EXPECT_EQ(s->getText("user_info"), QString::fromStdString(info.dump()));
    EXPECT_EQ(s->getText("sign_token"), "sign-tok-new");
    EXPECT_EQ(s->getInt("login_time"), kNow);
    EXPECT_EQ(SessionStore::kSessionLifetimeMs, 30 * kDay);
}

TEST_F(SessionStoreTest, PartialSaveLeavesTheOtherKeysAsTheyWere) {
    struct Case {
        const char* name;
        std::optional<QString> refresh;
        bool withInfo;
        std::optional<QString> sign;
    };
    // A nullopt argument means "leave the stored value alone", not "remove it"; the expected
    // values below fall back to the seeded ones for that reason.
    const std::vector<Case> cases = {
        {"token only", std::nullopt, false, std::nullopt},
        {"token and refresh token (a token refresh)", QString("ref-tok-new"), false, std::nullopt},
        {"no refresh token", std::nullopt, true, QString("sign-tok-new")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded anew in each round, so that a value written by the previous case cannot pass for
        // one left untouched.
        seedSession();
        // The clock moves by 5 ms, so the expected times differ from the seeded ones: the expiry
        // goes from kNow + 29 days to kNow + 5 ms + 30 days.
        m_now = kNow + 5;
        std::optional<nlohmann::ordered_json> info;
        if (c.withInfo)
            info = nlohmann::ordered_json{{"ID", "8"}};
        await(m_session.save("acc-tok-new", c.refresh, info, c.sign));

        SettingsStore* s = reloaded();
        EXPECT_EQ(s->getText("user_token"), "acc-tok-new");
        EXPECT_EQ(s->getText("refresh_token"), c.refresh.value_or("ref-tok-old"));
        EXPECT_EQ(s->getText("user_info"), c.withInfo ? R"({"ID":"8"})" : R"({"ID":"7","nickname":"old"})");
        EXPECT_EQ(s->getText("sign_token"), c.sign.value_or("sign-tok-old"));
        EXPECT_EQ(s->getInt("token_expiry"), m_now + SessionStore::kSessionLifetimeMs);
        EXPECT_EQ(s->getInt("login_time"), m_now);
    }
}

// Each write is awaited before the next starts: when the file cannot be written, save() and
// clear() stop after their first key, which shows which key goes first.
TEST_F(SessionStoreTest, SaveAndClearStopAtTheirFirstFailedWrite) {
    seedSession();
    const QString path = SettingsStore::backingFile();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder in the way makes every write fail

    EXPECT_THROW(await(m_session.save("acc-tok-new", QString("ref-tok-new"), nlohmann::ordered_json::object(),
                                      QString("sign-tok-new"))),
                 zelvo::SettingsError);
    // Read from memory, without a reload. The new token is already there although its write
    // failed, and the old refresh token shows that save() went no further.
    EXPECT_EQ(m_settings->getText("user_token"), "acc-tok-new");
    EXPECT_EQ(m_settings->getText("refresh_token"), "ref-tok-old");
    EXPECT_EQ(m_settings->getInt("login_time"), kNow - kDay);

    EXPECT_THROW(await(m_session.clear()), zelvo::SettingsError);
    // clear() behaves the same way: user_token is gone from memory, while the keys after it keep
    // their values.
    EXPECT_EQ(m_settings->getText("user_token"), std::nullopt);
    EXPECT_EQ(m_settings->getText("refresh_token"), "ref-tok-old");
    EXPECT_EQ(m_settings->getInt("token_expiry"), kNow + 29 * kDay);
    ASSERT_TRUE(QDir(path).removeRecursively());
}

TEST_F(SessionStoreTest, ClearKeepsTheSignToken) {
    seedSession();
    await(m_session.clear());
    SettingsStore* s = reloaded();
    for (const char* key : {"user_token", "refresh_token", "user_info"})
        EXPECT_EQ(s->getText(key), std::nullopt) << key;
    // The two times are stored as integers and so are checked with getInt(), apart from the text
    // keys above.
    EXPECT_EQ(s->getInt("token_expiry"), std::nullopt);
    EXPECT_EQ(s->getInt("login_time"), std::nullopt);
    EXPECT_EQ(await(m_session.getSignToken()), "sign-tok-old");
    EXPECT_FALSE(await(m_session.hasToken()));
}

TEST_F(SessionStoreTest, TokenDependsOnTheLocalExpiry) {
    struct Case {
        const char* name;
        std::optional<qint64> expiry; // none: no token_expiry stored
        bool valid;
    };
    // The session is expired only once the clock is past the expiry. At kNow an expiry of kNow - 1
    // is over, while kNow itself still counts as valid; a missing expiry counts as expired.
    const std::vector<Case> cases = {
        {"expiry missing", std::nullopt, false},
        {"expiry in the past", kNow - 1, false},
        {"expiry long ago", 0, false},
        {"expiry is now", kNow, true},
        {"expiry in the future", kNow + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seedSession();
        if (c.expiry)
            await(m_settings->setInt("token_expiry", *c.expiry));
        else
            await(m_settings->remove("token_expiry"));

        EXPECT_EQ(await(m_session.isExpired()), !c.valid);
        // Reading the token has an effect on the store: by the time an expired session yields
        // nullopt here, its keys have been cleared.
        const std::optional<QString> token = await(m_session.getToken());
        if (c.valid) {
            EXPECT_EQ(token, "acc-tok-old");
            EXPECT_TRUE(await(m_session.hasToken()));
            // A valid session must still be in the file after the reads.
            EXPECT_EQ(reloaded()->getText("user_token"), "acc-tok-old");
        } else {
            EXPECT_EQ(token, std::nullopt);
            // The expired session is gone from the file too, all but the sign token.
            SettingsStore* s = reloaded();
            EXPECT_EQ(s->getText("user_token"), std::nullopt);
            EXPECT_EQ(s->getText("refresh_token"), std::nullopt);
            EXPECT_EQ(s->getText("user_info"), std::nullopt);
            EXPECT_EQ(s->getInt("login_time"), std::nullopt);
            EXPECT_EQ(s->getText("sign_token"), "sign-tok-old");
            EXPECT_FALSE(await(m_session.hasToken()));
        }
    }
}

TEST_F(SessionStoreTest, HasTokenNeedsANonEmptyToken) {
    // The expiry is stored first and lies a day ahead, so the results below depend on the token
    // alone.
    await(m_settings->setInt("token_expiry", kNow + kDay));
    EXPECT_FALSE(await(m_session.hasToken())) << "no user_token stored";
    EXPECT_EQ(await(m_session.getToken()), std::nullopt);
    await(m_settings->setText("user_token", ""));
    // The two calls differ on an empty token: getToken() returns it as it is, while hasToken()
    // says false.
    EXPECT_EQ(await(m_session.getToken()), "");
    EXPECT_FALSE(await(m_session.hasToken()));
    await(m_settings->setText("user_token", "acc-tok-new"));
    EXPECT_TRUE(await(m_session.hasToken()));
}

TEST_F(SessionStoreTest, ReadUserInfoYieldsNoneForAnythingButAJsonObject) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<nlohmann::ordered_json> expected;
    };
    // The array is well-formed JSON and still yields none, because only an object is accepted.
    // None of the bad texts may make readUserInfo() throw.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, std::nullopt},
        {"not JSON", QString("{\"ID\": "), std::nullopt},
        {"empty text", QString(""), std::nullopt},
        {"JSON array", QString("[1,2]"), std::nullopt},
        {"object", QString(R"({"nickname":"小明","ID":"3"})"),
         nlohmann::ordered_json{{"nickname", "小明"}, {"ID", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            await(m_settings->setText("user_info", *c.stored));
        else
            await(m_settings->remove("user_info"));
        const auto info = await(m_session.readUserInfo());
        EXPECT_EQ(info, c.expected);
        // A map sorted by key would put "ID" first, as capitals sort before small letters, so
        // "nickname" in front proves that the stored order survived.
        if (info)
            EXPECT_EQ(info->begin().key(), "nickname") << "key order is kept";
    }
}

TEST_F(SessionStoreTest, RefreshAndSignTokensReadAsStored) {
    // Before anything is stored both are nullopt, not an empty string.
    EXPECT_EQ(await(m_session.getRefreshToken()), std::nullopt);
    EXPECT_EQ(await(m_session.getSignToken()), std::nullopt);
    seedSession();
    EXPECT_EQ(await(m_session.getRefreshToken()), "ref-tok-old");
    EXPECT_EQ(await(m_session.getSignToken()), "sign-tok-old");
}

TEST_F(SessionStoreTest, DefaultClockIsTheSystemClock) {
    // A store of its own, because m_session runs on the fixed clock.
    SessionStore session;
    // save() reads the clock somewhere between these two readings, so the expiry can only be
    // bounded, not compared exactly.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    await(session.save("acc-tok-new"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 expiry = *m_settings->getInt("token_expiry");
    EXPECT_GE(expiry, before + SessionStore::kSessionLifetimeMs);
    EXPECT_LE(expiry, after + SessionStore::kSessionLifetimeMs);
    EXPECT_EQ(await(session.getToken()), "acc-tok-new");
}

} // namespace
