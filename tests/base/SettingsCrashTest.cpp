#include "base/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using zelvo::SettingsStore;
using zelvo::test::await;

namespace {

qint64 lastConfirmed(const QByteArray& output, qint64 previous) {
    qint64 last = previous;
    for (const QByteArray& line : output.split('\n')) {
        bool ok = false;
        const qint64 n = line.trimmed().toLongLong(&ok);
        if (ok)
            last = std::max(last, n);
    }
    return last;
}

// A writer killed at any moment leaves a database that loads and holds one whole round: the last
// one it confirmed or a later one, never a mix of two rounds and never a damaged store.
TEST(SettingsCrashTest, KilledWriterLeavesOldOrNewValues) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("settings.sqlite3");
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);

    constexpr int kKills = 50;
    qint64 confirmed = 0;
    qint64 onDisk = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(::testing::Message() << "kill " << round);
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(QStringLiteral(SETTINGS_CRASH_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted(10000));
        // Let it get going (it has to load the file first), then kill it at a random moment.
        ASSERT_TRUE(zelvo::test::waitUntil([&] { return writer.bytesAvailable() > 0; }, 20000))
            << writer.readAllStandardError().toStdString();
        zelvo::test::spin(int(random.bounded(1, 60)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(10000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
        confirmed = lastConfirmed(writer.readAllStandardOutput(), confirmed);

        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(path);
        SettingsStore* store = nullptr;
        ASSERT_NO_THROW(store = await(SettingsStore::open()));
        EXPECT_FALSE(store->takeResetNotice()) << "a killed write must not read as damage";
        const auto counter = store->getInt("counter");
        ASSERT_TRUE(counter.has_value());
        EXPECT_GE(*counter, confirmed) << "a confirmed round is missing from the file";
        EXPECT_GE(*counter, onDisk) << "the file went back to an older round";
        EXPECT_EQ(store->getText("mirror"), QString::number(*counter));
        const auto payload = store->getTextList("payload");
        ASSERT_TRUE(payload.has_value());
        ASSERT_EQ(payload->size(), 400);
        const QString prefix = QStringLiteral("{\"round\":%1,").arg(*counter);
        EXPECT_TRUE(payload->front().startsWith(prefix))
            << payload->front().toStdString() << " counter " << *counter;
        EXPECT_TRUE(payload->back().startsWith(prefix)) << payload->back().toStdString();
        onDisk = *counter;
    }
    EXPECT_GE(onDisk, kKills) << "every run confirms at least one round";
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile({});
    const QStringList leftovers =
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(leftovers, QStringList{"settings.sqlite3"})
        << "files left behind by killed writes: " << leftovers.join(", ").toStdString();
}

// Values set just before the application quits reach the database, although nobody waited for
// them: when the event loop ends normally, and when the process ends at once after a flush.
TEST(SettingsCrashTest, SetsPendingAtQuitAreWritten) {
    for (const char* mode : {"--set-and-quit", "--set-flush-and-exit"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("settings.sqlite3");
        QProcess writer;
        // Coroutines still suspended when the event loop stops are never resumed; their frames are
        // what is left at exit, by design, so the leak check is off for this child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        writer.setProcessEnvironment(env);
        writer.start(QStringLiteral(SETTINGS_CRASH_WRITER), {path, QString::fromLatin1(mode)});
        ASSERT_TRUE(writer.waitForFinished(20000));
        ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit) << writer.readAllStandardError().toStdString();
        ASSERT_EQ(writer.exitCode(), 0);

        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(path);
        SettingsStore* store = await(SettingsStore::open());
        EXPECT_EQ(store->getInt("counter"), 2);
        EXPECT_EQ(store->getText("mirror"), "quit");
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile({});
    }
}

} // namespace
