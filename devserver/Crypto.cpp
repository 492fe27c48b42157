/*
 * Wraps OpenSSL calls so that binary data travels in std::string and results come back as bytes,
 * hex or Base64. Failures split in two: a library call that should not fail throws, while
 * malformed input to a decoder gives nullopt. The sign-in pair shares one layout:
 * encryptLoginPassword puts IV, R and key in front of the ciphertext, and decryptLoginPassword
 * cuts them off again at the same offsets. Both rely on the Base64 and random helpers above them.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace zelvo::dev::crypto {

namespace {

// Serves as AES block size, IV length and AES-128 key length, which are all 16 bytes.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kHeader = 48; // IV | R | K

// Lets unique_ptr free the context on every path, including the early returns and throws in the
// two password functions.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

// A length of 0 returns an empty string without calling the generator.
std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw std::runtime_error("secure random generator failed");
    return out;
}

std::string randomHex(std::size_t n) {
    return toHex(randomBytes(n));
}

std::string randomDigits(int digits) {
    std::string out;
    out.reserve(std::size_t(digits));
    while (int(out.size()) < digits) {
        // Rejection sampling keeps every digit uniform: 250 is the largest multiple of 10 <= 256.
        const auto b = static_cast<unsigned char>(randomBytes(1)[0]);
        // 137 gives '7', while 253 is thrown away and drawn again. Keeping 250 to 255 would make
        // the digits 0 to 5 slightly more frequent.
        if (b < 250)
            out.push_back(char('0' + b % 10));
    }
    return out;
}

std::string toHex(const std::string& data) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    // The unsigned type matters: a negative char would give a negative index into kDigits after
    // the shift.
    for (unsigned char c : data) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xf]);
    }
    return out;
}

// An empty text is valid and gives an empty string, not nullopt. Upper-case digits are accepted
// although toHex writes lower-case.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The shift binds tighter than the or: "af" gives 10 << 4 | 15, which is 175.
        out.push_back(char(hi << 4 | lo));
    }
    return out;
}

std::string hmacSha256Hex(const std::string& key, const std::string& data) {
    // Sized for the largest digest OpenSSL offers; length tells how much was filled, 32 bytes for
    // SHA-256, hence 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), digest, &length))
        throw std::runtime_error("HMAC failed");
    return toHex(std::string(reinterpret_cast<char*>(digest), length));
}

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(std::string(reinterpret_cast<char*>(md), len));
}

std::string md5Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 failed");
    return toHex(std::string(reinterpret_cast<char*>(md), len));
}

std::string base64Encode(const std::string& data) {
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a terminating
    // zero. For 5 bytes that is 4 * 2 + 1 = 9, and the resize below cuts it to 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(data), int(data.size()));
    out.resize(std::size_t(n));
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Counts the trailing '=' signs. "QUI=" has one, so of the 3 decoded bytes the last is dropped
    // and "AB" remains.
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2)
        return std::nullopt;
    // EVP_DecodeBlock trims surrounding whitespace by itself, so strictness has to be enforced
    // here. An '=' before the trailing padding is refused too.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && c != '+' && c != '/')
            return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text), int(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
    out.resize(std::size_t(n) - padding);
    return out;
}

// The result depends on all three arguments, so a stored hash can be checked only with the salt
// and iteration count it was made with.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

bool equalConstantTime(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> decryptLoginPassword(const std::string& base64Text) {
    const auto raw = base64Decode(base64Text);
    // The smallest valid input is 48 + 16 = 64 bytes: PKCS#7 always adds padding, so even an empty
    // password fills one block.
    if (!raw || raw->size() < kHeader + kBlock || (raw->size() - kHeader) % kBlock != 0)
        return std::nullopt;
    const std::string iv = raw->substr(0, kBlock);
    // Offset 32 skips the IV and the 16 bytes of R, which are not used in decryption.
    const std::string key = raw->substr(32, kBlock);
    const std::string cipher = raw->substr(kHeader);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) != 1)
        return std::nullopt;
    // One spare block, because EVP_DecryptUpdate may need up to a block more than its input.
    std::string plain(cipher.size() + kBlock, '\0');
    int len = 0;
    int tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &len, bytes(cipher), int(cipher.size())) != 1)
        return std::nullopt;
    // The padding is checked in this last step, so a damaged final block usually shows up only
    // here. len + tail is then the length without padding.
    if (EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1)
        return std::nullopt;
    plain.resize(std::size_t(len + tail));
    return plain;
}

// Throws on a key of the wrong size, since that is a mistake of the caller and not bad input from
// outside.
std::string encryptLoginPassword(const std::string& password, const std::string& key16) {
    if (key16.size() != kBlock)
        throw std::invalid_argument("key must be 16 bytes");
    const std::string iv = randomBytes(kBlock);
    const std::string r = randomBytes(kBlock);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so one extra block is enough: 15 bytes encrypt to 16, and 16
    // bytes encrypt to 32.
    std::string cipher(password.size() + kBlock, '\0');
    int len = 0;
    int tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key16), bytes(iv)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &len, bytes(password), int(password.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) != 1)
        throw std::runtime_error("AES encryption failed");
    cipher.resize(std::size_t(len + tail));
    // The order must match the offsets in decryptLoginPassword. A 10-byte password gives 48 + 16 =
    // 64 bytes, or 88 Base64 characters.
    return base64Encode(iv + r + key16 + cipher);
}

// Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. A three-byte
// Chinese character is counted once, by its first byte. The text is not checked for valid UTF-8.
std::size_t utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace zelvo::dev::crypto
