#pragma once

#include "account/SecureKeyStore.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace zelvo {

// Raised by encrypt(); the message is "加密失败：" followed by the cause.
class PasswordCipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts the sign-in password the way the service expects it: AES-CBC with PKCS#7 padding
// under a per-profile device key kept in the secure storage, sent as
// Base64(IV ‖ 16 random bytes ‖ key ‖ cipher text).
class PasswordCipher {
public:
    static constexpr const char* kDeviceKeyEntry = "sh_kko_amuaud_jbe_atml_963";

    // keyLength must be 16, 24 or 32 (AES-128/192/256); anything else throws
    // std::invalid_argument("密钥长度必须为16、24或32字节").
    explicit PasswordCipher(SecureStorageOptions options = {}, QString entryName = kDeviceKeyEntry,
                            int keyLength = 16);

    // The device key: read from the secure storage, or made from secure random bytes and stored
    // there the first time. Throws SecureStorageError when the storage fails or holds a value that
    // is not a key of the configured length.
    QCoro::Task<QByteArray> loadKey();

    // Throws PasswordCipherError.
    QCoro::Task<QString> encrypt(QString password);

private:
    SecureKeyStore m_storage;
    QString m_entryName;
    int m_keyLength;
};

} // namespace zelvo
