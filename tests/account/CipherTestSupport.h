/*
 * Lets tests open what the cipher produced: splitEncrypted() cuts the Base64 text into its parts,
 * and aesCbcDecrypt() turns the last one back into plain text through OpenSSL. Both give nullopt
 * on failure.
 */
#pragma once

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace zelvo::test {

// AES-CBC decryption with PKCS#7 padding, independent of the code under test.
inline std::optional<QByteArray> aesCbcDecrypt(const QByteArray& key, const QByteArray& iv,
                                               const QByteArray& data) {
    // The key's length picks the variant. Lengths other than 16 and 24 are taken as AES-256, so
    // such a key must have 32 bytes; the IV must have 16.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // OpenSSL may need room for one block beyond the input while decrypting.
    QByteArray out(data.size() + 16, '\0');
    int n = 0;
    int last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.constData()),
                          int(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + n, &last) != 1)
        return std::nullopt;
    // Cuts off padding and spare room. For 13 bytes of text in one block, the update holds the
    // block back (n = 0) and the final step yields last = 13.
    out.truncate(n + last);
    return out;
}

struct EncryptedParts {
    QByteArray iv, filler, key, cipherText;
};

// Splits the cipher's output, Base64(IV ‖ R ‖ K ‖ C), into its parts.
inline std::optional<EncryptedParts> splitEncrypted(const QString& base64) {
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Three parts of 16 bytes come before the cipher text; exactly 48 bytes leave it empty.
    if (!decoded || decoded.decoded.size() < 48)
        return std::nullopt;
    const QByteArray& d = decoded.decoded;
    return EncryptedParts{d.mid(0, 16), d.mid(16, 16), d.mid(32, 16), d.mid(48)};
}

} // namespace zelvo::test
