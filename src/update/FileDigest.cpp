/*
 * Hashes a file block by block through OpenSSL's EVP interface, so memory use does not grow with
 * the file; the worker variant runs the same blocking function on a pool thread.
 */
#include "update/FileDigest.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace zelvo {

std::optional<QString> FileDigest::md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = file.read(block.data(), qint64(block.size()));
        // A negative count is a read error and zero is the end; the digest of a partly read file
        // must not be returned as a result.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.data(), std::size_t(n)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

QFuture<std::optional<QString>> FileDigest::md5InWorker(const QString& path) {
    // Captured by copy, since the caller's string may be gone when the worker runs.
    return QtConcurrent::run([path] { return md5(path); });
}

} // namespace zelvo
