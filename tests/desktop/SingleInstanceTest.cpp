/*
 * Checks that one launch at a time holds a named lock, and that a later launch wakes the first
 * instead of starting. The lower-level tests take InstanceLock objects straight from a private
 * runtime folder and compare results, file names and error texts. The others go through
 * SingleInstanceGuard, which turns a held lock into a plain refusal and an unusable one into an
 * exception. Both read the folder from XDG_RUNTIME_DIR, so the fixture has to set it before a test
 * creates its first lock.
 */
#include "desktop/SingleInstanceGuard.h"
#include "platform/InstanceLock.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zelvo {
namespace {

// Each test gets a runtime folder of its own, as the desktop session gives each user one.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        runtime = dir.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The variable belongs to the whole process, so its old value is kept for TearDown;
        // otherwise later tests would look in a deleted folder.
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    QTemporaryDir dir;
    QString runtime;
    QByteArray saved;
};

// Two lock objects in one process compete just as two processes would, so no child process is
// needed. The first sits in a unique_ptr so that it can be destroyed while the second is still
// alive to try again.
TEST_F(SingleInstanceTest, OneHolderAtATimeAndReleasedWithItsHolder) {
    auto first = std::make_unique<platform::InstanceLock>(QStringLiteral("Global\\com.example.test_app"));
    ASSERT_EQ(first->tryAcquire(), platform::InstanceLock::Result::Acquired)
        << first->errorText().toStdString();
    EXPECT_EQ(first->lockFilePath(), runtime + QStringLiteral("/com.example.test_app.lock"));

    platform::InstanceLock second(QStringLiteral("Global\\com.example.test_app"));
    EXPECT_EQ(second.tryAcquire(), platform::InstanceLock::Result::HeldElsewhere);
    // Another name is another lock.
    platform::InstanceLock other(QStringLiteral("Global\\com.example.other_app"));
    EXPECT_EQ(other.tryAcquire(), platform::InstanceLock::Result::Acquired);

    // The file stays behind, as after a killed holder; it does not block the next one.
    first.reset();
    EXPECT_TRUE(QFile::exists(runtime + QStringLiteral("/com.example.test_app.lock")));
    EXPECT_EQ(second.tryAcquire(), platform::InstanceLock::Result::Acquired);
}

TEST_F(SingleInstanceTest, NamesNeverLeaveTheRuntimeFolder) {
    // Slashes and spaces become underscores, and a result that is empty or starts with a dot gets
    // "lock" in front. So "../../etc/x" turns into ".._.._etc_x" and then "lock.._.._etc_x.lock",
    // while "Global\" leaves nothing and ends as "lock.lock".
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Global\\com.mornix.cloud_zelvodisk", "com.mornix.cloud_zelvodisk.lock"},
        {"plain-name", "plain-name.lock"},
        {"../../etc/x", "lock.._.._etc_x.lock"},
        {"a/b c", "a_b_c.lock"},
        {"Global\\", "lock.lock"},
    };
    for (const auto& c : cases) {
        platform::InstanceLock lock(QString::fromUtf8(c.name));
        ASSERT_EQ(lock.tryAcquire(), platform::InstanceLock::Result::Acquired) << c.name;
        EXPECT_EQ(lock.lockFilePath(), runtime + QLatin1Char('/') + QString::fromUtf8(c.file)) << c.name;
    }
}

TEST_F(SingleInstanceTest, ASharedRuntimeFolderIsNotUsed) {
    // A folder other users can write to could hold a lock planted by them.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::WriteOther | QFile::ReadOther | QFile::ExeOther);
    const QString chosen = platform::InstanceLock::runtimeDir();
    EXPECT_NE(chosen, runtime);
    ASSERT_FALSE(chosen.isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(chosen).constData(), &info), 0);
    // The mask 077 covers the group and other bits: mode 0700 leaves 0, while 0750 would leave 050
    // and fail.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, AnUnusableLockIsAnErrorWithItsReason) {
    platform::InstanceLock blocker(QStringLiteral("blocked"));
    // A folder where the lock file should be.
    ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/blocked.lock")));
    EXPECT_EQ(blocker.tryAcquire(), platform::InstanceLock::Result::Error);
    EXPECT_FALSE(blocker.errorText().isEmpty());

    // The same name leads the guard to the same blocked path. It must throw here, because
    // returning false would look like another running instance.
    SingleInstanceGuard guard({.name = QStringLiteral("blocked")});
    try {
        guard.isFirstInstance();
        ADD_FAILURE() << "no error raised";
    } catch (const SingleInstanceError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("LOCK_FAILED"));
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST_F(SingleInstanceTest, ALaterLaunchIsRefusedAndBringsTheFirstForward) {
    SingleInstanceGuard first({.name = QStringLiteral("Global\\com.example.guard")});
    QSignalSpy activations(&first, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(first.isFirstInstance());

    SingleInstanceGuard second({.name = QStringLiteral("Global\\com.example.guard")});
    EXPECT_FALSE(second.isFirstInstance());
    // The request arrives through a local socket, so the first guard only sees it while the event
    // loop turns.
    EXPECT_TRUE(test::waitUntil([&] { return activations.count() == 1; }));

    // Someone else's words on the endpoint are not an activation.
    QLocalSocket stranger;
    stranger.connectToServer(runtime + QStringLiteral("/com.example.guard.socket"));
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("show me everything\n");
    stranger.waitForBytesWritten(1000);
    // An absent signal can't be waited for, so the loop runs for 200 ms and the count must still
    // be 1.
    test::spin(200);
    EXPECT_EQ(activations.count(), 1);
}

// Both guards share a name and are alive together, so the second would be refused if the lock were
// in use.
TEST_F(SingleInstanceTest, SwitchedOffEveryLaunchIsFirst) {
    SingleInstanceGuard first({.name = QStringLiteral("debug"), .enabled = false});
    SingleInstanceGuard second({.name = QStringLiteral("debug"), .enabled = false});
    EXPECT_TRUE(first.isFirstInstance());
    EXPECT_TRUE(second.isFirstInstance());
}

} // namespace
} // namespace zelvo
