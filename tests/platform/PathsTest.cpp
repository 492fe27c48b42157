/*
 * Checks the one-time move of the cookie folder from Documents to the application's data folder.
 * The first two tests call the move with explicit folders inside a temporary directory; the last
 * one redirects the user's home through the environment and goes through preparedCookieDir(), as
 * the application's own paths would. File contents such as "[1]" and "[2]" are markers that show
 * which copy ended up where.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zelvo {
namespace {

int modeOf(const QString& path) {
    struct stat st {};
    // Returns -1 rather than 0 on failure, since 0 is a possible mode.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion leaves this helper but not the calling test, which is still marked as
    // failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The marker text tells a missing file from an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class CookieJarMoveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }
    QString oldDir() const { return m_temp.filePath(QStringLiteral("Documents/.cookies/")); }
    QString newDir() const { return m_temp.filePath(QStringLiteral("data/zelvo/cookies/")); }

    QTemporaryDir m_temp;
};

TEST_F(CookieJarMoveTest, AnOldJarMovesWithItsFilesAndBecomesOwnerOnly) {
    writeFile(oldDir() + "127.0.0.1.json", R"([{"name":"sid","value":"v1"}])");
    writeFile(oldDir() + "example.com.json", R"([{"name":"a","value":"b"}])");

    EXPECT_TRUE(platform::moveCookieJarOnce(oldDir(), newDir()));

    EXPECT_EQ(readFile(newDir() + "127.0.0.1.json"), R"([{"name":"sid","value":"v1"}])");
    EXPECT_EQ(readFile(newDir() + "example.com.json"), R"([{"name":"a","value":"b"}])");
    EXPECT_FALSE(QFileInfo::exists(oldDir())) << "nothing of the jar stays in Documents";
    EXPECT_EQ(modeOf(newDir()), 0700);
}

TEST_F(CookieJarMoveTest, AJarThatReappearsAtTheOldPlaceIsLeftAlone) {
    // Whether the first start found a jar to move or not, it is the last that looks.
    for (const bool firstHadJar : {true, false}) {
        SCOPED_TRACE(firstHadJar ? "after a move" : "after a start without an old jar");
        // Both rounds share one fixture, so the second needs an emptied directory; otherwise the
        // new folder of the first round would already exist and no move would take place.
        QDir(m_temp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_temp.path()));
        if (firstHadJar)
            writeFile(oldDir() + "127.0.0.1.json", "[1]");
        // The answer is true just when a jar was moved, but the new folder is created in both
        // rounds.
        EXPECT_EQ(platform::moveCookieJarOnce(oldDir(), newDir()), firstHadJar);
        EXPECT_EQ(modeOf(newDir()), 0700) << "the new folder exists from the first start on";

        // Puts a second jar at the old place, which the next call has to leave there with its
        // content.
        writeFile(oldDir() + "127.0.0.1.json", "[2]");
        EXPECT_FALSE(platform::moveCookieJarOnce(oldDir(), newDir()));
        EXPECT_EQ(readFile(oldDir() + "127.0.0.1.json"), "[2]");
        EXPECT_EQ(readFile(newDir() + "127.0.0.1.json"), firstHadJar ? "[1]" : "<missing>");
    }
}

TEST_F(CookieJarMoveTest, TheApplicationsJarLivesInTheDataFolderNotInDocuments) {
    // Point the user's folders into the test's own directory, as a fresh account would have them.
    const QString home = m_temp.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    // Confirms that the redirection works before anything is written, so that the next line cannot
    // touch the real Documents folder.
    ASSERT_EQ(platform::documentsDir(), home + "/Documents");
    writeFile(platform::legacyCookieDir() + "127.0.0.1.json", "[3]");

    // This call performs the move itself: the file written to the old folder above is expected
    // under the returned one.
    const QString dir = platform::preparedCookieDir();
    EXPECT_TRUE(dir.startsWith(platform::appDataDir() + "/")) << dir.toStdString();
    EXPECT_TRUE(dir.startsWith(home + "/.local/share/")) << dir.toStdString();
    EXPECT_EQ(readFile(dir + "127.0.0.1.json"), "[3]");
    EXPECT_FALSE(QFileInfo::exists(platform::legacyCookieDir()));
}

} // namespace
} // namespace zelvo
