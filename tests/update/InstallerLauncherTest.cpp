// The default launcher really starts a process, detached and with the path as its only argument.
// ZELVO_INSTALLER_OPENER points it at a small script instead of the desktop's handler.
#include "update/InstallerLauncher.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// Both tests choose the opener through an environment variable, which belongs to the whole
// process; TearDown removes it so that the choice does not reach later tests.
class InstallerLauncherTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv(InstallerLauncher::kOpenerVariable); }

    QTemporaryDir temp;
};

TEST_F(InstallerLauncherTest, StartsTheOpenerWithThePathAsItsOnlyArgument) {
    const QString script = temp.filePath(QStringLiteral("opener.sh"));
    const QString record = temp.filePath(QStringLiteral("arguments.txt"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes the argument count and then each argument, with a bar after each. It
        // writes to a .part file and renames it, so the record never exists half written.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                       .arg(record)
                       .toUtf8());
    }
    // The script is started as a program, so it needs the execute bit.
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv(InstallerLauncher::kOpenerVariable, QFile::encodeName(script));

    const QString installer = temp.filePath(QStringLiteral("zelvodisk_2.2.0_installer.deb"));
    EXPECT_EQ(InstallerLauncher::launch(installer), std::nullopt);
    // The process is detached, so launch() can return before the script has written anything.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(record); }, 10000));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A path split in two or an extra argument would change the leading 1 and add another bar.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("1|") + installer + QLatin1Char('|'));
}

TEST_F(InstallerLauncherTest, AnOpenerThatCannotStartGivesTheError) {
    // Nothing exists at this path, so the start itself fails.
    qputenv(InstallerLauncher::kOpenerVariable, QFile::encodeName(temp.filePath(QStringLiteral("missing"))));
    const auto error = InstallerLauncher::launch(temp.filePath(QStringLiteral("installer.deb")));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
}

} // namespace
} // namespace zelvo
