// Runs against a real Secret Service (scripts/test.sh starts one in a private D-Bus session).
#include "account/PasswordCipher.h"

#include "CipherTestSupport.h"
#include "TestSupport.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zelvo::PasswordCipher;
using zelvo::PasswordCipherError;
using zelvo::SecureStorageOptions;
using zelvo::test::await;

namespace {

// Reads an entry from the keychain itself, without PasswordCipher, so a test can compare what was
// really stored. A job error, a missing entry included, gives nullopt, while an entry holding
// empty text gives an empty string. The parameters are taken by value because the coroutine goes
// on using them after it is suspended.
QCoro::Task<std::optional<QString>> readKeychain(QString service, QString entry) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    // A QKeychain job deletes itself after finishing by default; here the unique_ptr owns it, and
    // error() and textData() are still read afterwards.
    job->setAutoDelete(false);
    job->setKey(entry);
    // The wait is set up before start(), so it does not depend on how soon the job emits finished.
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

// Puts a raw value into the keychain, which lets a test plant a key the cipher would not have
// made. Failure is reported as false, so the caller has to assert on the result.
QCoro::Task<bool> writeKeychain(QString service, QString entry, QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setAutoDelete(false);
    job->setKey(entry);
    job->setTextData(value);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    co_return job->error() == QKeychain::NoError;
}

class PasswordCipherKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip happens in SetUp(), so the test body does not run at all. Only the presence of
        // a bus address is checked, not that a Secret Service answers on it.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: run through scripts/test.sh, which starts a keyring";
    }
};

// Needs no keyring, so it is a plain TEST and also runs without a session bus. The lengths 17 and
// 31 catch a mere range check from 16 to 32, and 8 and 64 catch a mere check for multiples of 8.
TEST(PasswordCipherTest, ConstructorAcceptsOnlyAesKeyLengths) {
    struct Case {
        int length;
        bool valid;
    };
    const std::vector<Case> cases = {{16, true}, {24, true},  {32, true},  {0, false},  {-16, false},
                                     {8, false}, {15, false}, {17, false}, {31, false}, {64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        if (c.valid) {
            EXPECT_NO_THROW(PasswordCipher({}, PasswordCipher::kDeviceKeyEntry, c.length));
            continue;
        }
        // Caught by hand because the message is compared too. ADD_FAILURE reports a constructor
        // that did not throw and lets the remaining lengths run.
        try {
            PasswordCipher cipher({}, PasswordCipher::kDeviceKeyEntry, c.length);
            ADD_FAILURE() << "accepted a key length of " << c.length;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "密钥长度必须为16、24或32字节");
        }
    }
}

TEST_F(PasswordCipherKeychainTest, KeyIsKeptInTheKeychainAndReused) {
    PasswordCipher first;
    const QByteArray key = await(first.loadKey());
    zelvo::test::recordSecret(QString::fromLatin1(key.toBase64()));
    ASSERT_EQ(key.size(), 16);

    const auto stored = await(readKeychain(SecureStorageOptions{}.service, PasswordCipher::kDeviceKeyEntry));
    ASSERT_TRUE(stored.has_value()) << "the key is not in the keychain";
    EXPECT_EQ(*stored, QString::fromLatin1(key.toBase64()));

    // A second cipher has loaded nothing yet, so an equal key has to come from the stored entry.
    // The first one is asked again to show that its key did not change meanwhile.
    PasswordCipher second;
    EXPECT_EQ(await(second.loadKey()), key);
    EXPECT_EQ(await(first.loadKey()), key);
}

TEST_F(PasswordCipherKeychainTest, EncryptedLayoutDecryptsToThePassword) {
    // The UTF-8 lengths are 0, 1, 15, 16 and 28 bytes, on both sides of the 16-byte block edge.
    // The last password has only 22 characters, so counting characters instead of bytes would go
    // wrong.
    const std::vector<QString> passwords = {"", "a", "exactly15bytes!", "sixteen-bytes-pw",
                                            "Zelvo-密码-pässwörd-2026"};
    PasswordCipher cipher;
    const QByteArray key = await(cipher.loadKey());
    zelvo::test::recordSecret(QString::fromLatin1(key.toBase64()));
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        zelvo::test::recordSecret(password);
        const QString one = await(cipher.encrypt(password));
        const QString two = await(cipher.encrypt(password));
        EXPECT_NE(one, two) << "fresh IV and filler on every call";

        // Padding adds 1 to 16 bytes, so a full block gets a whole extra one: 0 and 15 bytes
        // become 16, 16 bytes become 32, and 28 bytes become 32.
        const qsizetype padded = (password.toUtf8().size() / 16 + 1) * 16;
        for (const QString& encrypted : {one, two}) {
            const auto parts = zelvo::test::splitEncrypted(encrypted);
            ASSERT_TRUE(parts.has_value()) << "not Base64 or too short";
            // The 48 bytes in front are IV, filler and key at 16 bytes each; a 15-byte password
            // gives 64 bytes in all.
            EXPECT_EQ(QByteArray::fromBase64(encrypted.toLatin1()).size(), 48 + padded);
            EXPECT_EQ(parts->key, key) << "bytes 32-47 are the device key";
            EXPECT_EQ(parts->cipherText.size(), padded);
            EXPECT_EQ(zelvo::test::aesCbcDecrypt(key, parts->iv, parts->cipherText), password.toUtf8());
        }
        // Dereferenced without a check because the assertion in the loop above has already ended
        // the test if either text could not be split.
        const auto a = *zelvo::test::splitEncrypted(one);
        const auto b = *zelvo::test::splitEncrypted(two);
        EXPECT_NE(a.iv, b.iv);
        EXPECT_NE(a.filler, b.filler);
    }
}

TEST_F(PasswordCipherKeychainTest, UnusableStoredKeyFailsEncryption) {
    struct Case {
        const char* name;
        QString stored;
    };
    // The 24-byte key would be a valid AES key, but this cipher is built with the default length,
    // for which the key has 16 bytes.
    const std::vector<Case> cases = {
        {"not Base64", "@@not base64@@"},
        {"a key of the wrong length", QString::fromLatin1(QByteArray(24, 'k').toBase64())},
        {"empty", ""},
    };
    // A separate entry name keeps the broken values away from kDeviceKeyEntry, which the other
    // tests load.
    const QString entry = "zelvo_test_broken_key";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(await(writeKeychain(SecureStorageOptions{}.service, entry, c.stored)));
        PasswordCipher cipher({}, entry);
        zelvo::test::recordSecret("pw-broken-key");
        try {
            await(cipher.encrypt("pw-broken-key"));
            ADD_FAILURE() << "encrypted with a broken key";
        } catch (const PasswordCipherError& e) {
            // Only the prefix is compared, since the rest of the message may differ with the
            // cause.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("加密失败：")) << e.what();
        }
        // The broken entry is left for the user to see, not silently replaced.
        EXPECT_EQ(await(readKeychain(SecureStorageOptions{}.service, entry)), c.stored);
    }
}

TEST_F(PasswordCipherKeychainTest, LongerKeysSelectTheMatchingAes) {
    for (int length : {24, 32}) {
        SCOPED_TRACE(length);
        // Each length has its own entry; with a shared one the 32-byte cipher would find the
        // 24-byte key stored in the round before.
        PasswordCipher cipher({}, QString("zelvo_test_key_%1").arg(length), length);
        const QString encrypted = await(cipher.encrypt("pw-long-key"));
        zelvo::test::recordSecret("pw-long-key");
        const QByteArray decoded = QByteArray::fromBase64(encrypted.toLatin1());
        const QByteArray key = await(cipher.loadKey());
        zelvo::test::recordSecret(QString::fromLatin1(key.toBase64()));
        ASSERT_EQ(key.size(), length);
        // The layout keeps 16-byte IV and filler; the key part is as long as the key.
        EXPECT_EQ(decoded.mid(32, length), key);
        // The cipher text starts after IV, filler and key: at byte 56 for a 24-byte key and at
        // byte 64 for a 32-byte key.
        EXPECT_EQ(zelvo::test::aesCbcDecrypt(key, decoded.left(16), decoded.mid(32 + length)),
                  QByteArray("pw-long-key"));
    }
}

} // namespace
