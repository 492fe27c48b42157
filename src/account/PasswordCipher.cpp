/*
 * Encrypts a password with AES-CBC under a device key that is loaded from secure storage or
 * created on first use. Each call draws a fresh IV and filler, so the same password gives a
 * different text each time. The helpers report OpenSSL failures by throwing, and encrypt() turns
 * these and storage errors into its own exception type.
 */
#include "account/PasswordCipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zelvo {

namespace {

// AES has 16-byte blocks whatever the key length; the IV and the filler use the same size.
constexpr int kBlockSize = 16;

std::string openSslError(const char* what) {
    // Takes the oldest error off OpenSSL's queue for this thread; 0 means the queue is empty, and
    // the plain text is used alone.
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return what;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

QByteArray secureRandom(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The buffer starts uninitialized, so its contents may be used only after RAND_bytes reports
    // 1.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size) != 1)
        throw std::runtime_error(openSslError("secure random generator failed"));
    return bytes;
}

const EVP_CIPHER* cipherFor(int keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    // Stands for 32 bytes: the constructor admits only 16, 24 and 32, and loadKey() returns only
    // keys of the configured length.
    default:
        return EVP_aes_256_cbc();
    }
}

QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
    // The smart pointer frees the context on the throwing paths too.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error(openSslError("cannot create cipher context"));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // PKCS#7 padding is EVP's default.
    if (EVP_EncryptInit_ex(ctx.get(), cipherFor(int(key.size())), nullptr, k, v) != 1)
        throw std::runtime_error(openSslError("cannot start AES"));
    // Padding adds 1 to 16 bytes, so one spare block is enough: 10 bytes become 16, and 16 bytes
    // become 32.
    QByteArray out(plain.size() + kBlockSize, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + written, &last) != 1)
        throw std::runtime_error(openSslError("AES encryption failed"));
    // The two calls report their output separately. For 10 bytes, the update writes 0 and the
    // final call 16, so 16 of the 26 reserved bytes remain.
    out.truncate(written + last);
    return out;
}

} // namespace

PasswordCipher::PasswordCipher(SecureStorageOptions options, QString entryName, int keyLength)
    : m_storage(std::move(options)), m_entryName(std::move(entryName)), m_keyLength(keyLength) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        throw std::invalid_argument("密钥长度必须为16、24或32字节");
}

QCoro::Task<QByteArray> PasswordCipher::loadKey() {
    const std::optional<QString> stored = co_await m_storage.read(m_entryName);
    if (stored) {
        const auto decoded =
            QByteArray::fromBase64Encoding(stored->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A damaged entry, or one made for another key length, raises an error; it is not silently
        // replaced by a new key.
        if (!decoded || decoded.decoded.size() != m_keyLength)
            throw SecureStorageError("the stored device key is not a valid key");
        co_return decoded.decoded;
    }
    const QByteArray key = secureRandom(m_keyLength);
    // The write is awaited before the key is handed out, so a key that could not be stored is
    // never used.
    co_await m_storage.write(m_entryName, QString::fromLatin1(key.toBase64()));
    co_return key;
}

QCoro::Task<QString> PasswordCipher::encrypt(QString password) {
    try {
        const QByteArray key = co_await loadKey();
        const QByteArray iv = secureRandom(kBlockSize);
        // The password is encrypted as UTF-8, so its byte count can exceed its character count. An
        // empty one still gives a full block of padding.
        const QByteArray cipherText = aesCbcEncrypt(key, iv, password.toUtf8());
        const QByteArray filler = secureRandom(kBlockSize);
        // With a 16-byte key and a 10-byte password, the four parts make 16 + 16 + 16 + 16 = 64
        // bytes, or 88 Base64 characters.
        co_return QString::fromLatin1((iv + filler + key + cipherText).toBase64());
    } catch (const std::exception& e) {
        throw PasswordCipherError(std::string("加密失败：") + e.what());
    }
}

} // namespace zelvo
