// Runs through with_refusing_keychain.sh: a Secret Service is there, but its keyring is locked
// or missing and the prompt that would unlock or create it cannot be answered. The device key
// then lives in the owner-only file, as with no keychain at all.
#include "account/PasswordCipher.h"

#include "CipherTestSupport.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using zelvo::PasswordCipher;
using zelvo::SecureKeyStore;
using zelvo::SecureStorageOptions;
using zelvo::test::await;

namespace {

TEST(KeychainRefusedTest, EncryptionFallsBackToTheOwnerOnlyFileAndSaysSoOnce) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run through with_refusing_keychain.sh";
    const zelvo::test::LogCapture log;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SecureStorageOptions options;
    options.service = QStringLiteral("Zelvo云盘-refused-keychain-test");
    options.fallbackFolder = dir.filePath("appdata");

    // Encryption, as a sign-in runs it, succeeds with a key that is made and kept in the file.
    PasswordCipher cipher(options);
    zelvo::test::recordSecret("pw-refused-1");
    QString sealed;
    ASSERT_NO_THROW(sealed = await(cipher.encrypt("pw-refused-1")));
    const auto parts = zelvo::test::splitEncrypted(sealed);
    ASSERT_TRUE(parts.has_value());
    zelvo::test::recordSecret(QString::fromLatin1(parts->key.toBase64()));
    EXPECT_EQ(zelvo::test::aesCbcDecrypt(parts->key, parts->iv, parts->cipherText), QByteArray("pw-refused-1"));

    QFile stored(SecureKeyStore(options).fallbackFile(PasswordCipher::kDeviceKeyEntry));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << "the key is in the owner-only file";
    EXPECT_EQ(stored.readAll(), parts->key.toBase64());
    EXPECT_EQ(stored.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // The next sign-in reuses that key.
    PasswordCipher again(options);
    EXPECT_EQ(await(again.loadKey()), parts->key);

    EXPECT_EQ(log.count(QStringLiteral("钥匙串不可用")), 1);
}

} // namespace
