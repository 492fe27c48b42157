#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Small wrappers over OpenSSL for what the dev server needs: secure random values, hashes for
// stored secrets, the slow password hash and the decryption of the sign-in password.
namespace zelvo::dev::crypto {

// n bytes from the OpenSSL CSPRNG; throws std::runtime_error when the generator fails.
std::string randomBytes(std::size_t n);
// Lower-case hex of n random bytes (2n characters).
std::string randomHex(std::size_t n);
// A decimal code of the given number of digits, uniformly drawn.
std::string randomDigits(int digits);

std::string toHex(const std::string& bytes);
// Inverse of toHex; none on odd length or a non-hex character.
std::optional<std::string> fromHex(const std::string& hex);
std::string sha256Hex(const std::string& data);
std::string md5Hex(const std::string& data); // lower-case
// HMAC-SHA256 of the data under the key, in lower-case hex.
std::string hmacSha256Hex(const std::string& key, const std::string& data);

// Standard Base64 with padding.
std::string base64Encode(const std::string& bytes);
// Strict standard Base64 (padding required, no whitespace); none on malformed input.
std::optional<std::string> base64Decode(const std::string& text);

// PBKDF2-HMAC-SHA256 with a 32-byte output.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations);

// Constant-time comparison of two byte strings of equal length (false when lengths differ).
bool equalConstantTime(const std::string& a, const std::string& b);

// Decrypts the sign-in password: Base64 of IV(16) | R(16) | K(16) | AES-128-CBC/PKCS#7(K, IV, text).
// None when the text is not Base64, too short, not block-aligned, or the padding is wrong.
std::optional<std::string> decryptLoginPassword(const std::string& base64Text);

// The counterpart of decryptLoginPassword, used by tests and tools that act as the client.
std::string encryptLoginPassword(const std::string& password, const std::string& key16);

// Number of Unicode code points of a UTF-8 text (continuation bytes are not counted).
std::size_t utf8Length(const std::string& text);

} // namespace zelvo::dev::crypto
