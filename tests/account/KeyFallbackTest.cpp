// Runs with the session bus unreachable (see CMakeLists.txt): the device key then lives in an
// owner-only file in the application data folder.
#include "account/PasswordCipher.h"

#include "CipherTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using zelvo::PasswordCipher;
using zelvo::SecureKeyStore;
using zelvo::SecureStorageOptions;
using zelvo::test::await;

namespace {

// The permission bits, with the file type masked off: 0100600 becomes 0600. Special bits such as
// setuid stay in and would fail a comparison. A path that can't be read gives -1, which matches no
// expected mode.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Follows one key from its creation by the first instance, through the file, to a second instance
// that must find and use the same key.
TEST(KeyFallbackTest, KeyLivesInAnOwnerOnlyFileAnnouncedOnce) {
    // With a reachable bus the fallback wouldn't be exercised, so the test stops here.
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").startsWith("unix:path=/nonexistent"))
        << "this test needs the session bus to be unreachable";
    // Created before the first key is loaded, so that the announcement is captured.
    const zelvo::test::LogCapture log;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SecureStorageOptions options;
    // This folder doesn't exist yet, so its creation and its mode are under test as well.
    options.fallbackFolder = dir.filePath("appdata");

    PasswordCipher first(options);
    const QByteArray key = await(first.loadKey());
    zelvo::test::recordSecret(QString::fromLatin1(key.toBase64()));
    ASSERT_EQ(key.size(), 16);

    // A separate store with the same options gives the path, so the test needn't know the file's
    // name.
    const QString file = SecureKeyStore(options).fallbackFile(PasswordCipher::kDeviceKeyEntry);
    EXPECT_TRUE(file.startsWith(options.fallbackFolder + "/"));
    EXPECT_EQ(fileMode(file), 0600);
    EXPECT_EQ(fileMode(QFileInfo(file).absolutePath()), 0700);
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The file holds the key as Base64 text: 24 characters for 16 bytes.
    EXPECT_EQ(stored.readAll(), key.toBase64());

    // Reused by another instance, and by encryption.
    PasswordCipher second(options);
    EXPECT_EQ(await(second.loadKey()), key);
    zelvo::test::recordSecret("pw-fallback-1");
    const auto parts = zelvo::test::splitEncrypted(await(second.encrypt("pw-fallback-1")));
    ASSERT_TRUE(parts.has_value());
    // The key part of the output must equal the stored key, and decrypting with that key must give
    // the password back.
    EXPECT_EQ(parts->key, key);
    EXPECT_EQ(zelvo::test::aesCbcDecrypt(key, parts->iv, parts->cipherText), QByteArray("pw-fallback-1"));

    QStringList announcements;
    for (const QString& m : log.lines()) {
        EXPECT_FALSE(m.contains(QString::fromLatin1(key.toBase64()))) << "the key reached the debug output";
        if (m.contains("钥匙串不可用"))
            announcements.append(m);
    }
    // Two instances have loaded the key by now, yet one announcement is expected in total.
    EXPECT_EQ(announcements.size(), 1) << announcements.join(" | ").toStdString();
}

// Compares paths only, with default options. The added "/" keeps a sibling folder whose name
// merely starts the same from passing.
TEST(KeyFallbackTest, DefaultFallbackIsInTheApplicationDataFolder) {
    const QString file = SecureKeyStore().fallbackFile(PasswordCipher::kDeviceKeyEntry);
    EXPECT_TRUE(file.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/"));
    EXPECT_TRUE(file.endsWith(PasswordCipher::kDeviceKeyEntry));
}

} // namespace
