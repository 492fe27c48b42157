/*
 * Talks to a running dev server over loopback TCP and hands back what arrived. The account calls
 * build their JSON and end in postRaw(), which opens a new httplib client per call and turns the
 * result into an Answer; a failed exchange is reported there rather than thrown. login() first
 * runs the password through sealPassword(), which draws new random bytes on every call.
 * rawExchange() bypasses httplib and works on a plain socket, so a test can send bytes that are
 * not a well-formed request.
 */
#include "TestClient.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zelvo::dev::test {

// The lookup ignores case, as httplib's header map does. A missing header and an empty one both
// give "".
std::string Answer::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Only a reference is kept, so the server must outlive this client.
TestClient::TestClient(const DevServer& server) : m_server(server) {}

Answer TestClient::post(const std::string& path, const nlohmann::json& body, const httplib::Headers& headers,
                        std::optional<int> readTimeoutMs) const {
    return postRaw(path, body.dump(), headers, readTimeoutMs);
}

Answer TestClient::postRaw(const std::string& path, const std::string& body, const httplib::Headers& headers,
                           std::optional<int> readTimeoutMs) const {
    httplib::Client client("127.0.0.1", m_server.port());
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::milliseconds(readTimeoutMs.value_or(10000)));
    auto result = client.Post(path, headers, body, "application/json");
    Answer answer;
    // Copied before the check, so a failed call still tells why. Its status then stays 0 and its
    // body stays a null JSON value.
    answer.error = result.error();
    if (!result)
        return answer;
    answer.transportOk = true;
    answer.status = result->status;
    answer.headers = result->headers;
    answer.rawBody = result->body;
    // The last argument turns exceptions off: an answer that is not JSON gives a discarded value,
    // with the text still in rawBody.
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    return answer;
}

Answer TestClient::sendSms(const std::string& phone, int action) const {
    return post("/api/base/sendSms", {{"action", action}, {"phone", phone}});
}

Answer TestClient::registerUser(const std::string& phone, const std::string& code,
                                const std::string& password) const {
    return post("/api/base/register",
                {{"phone", phone}, {"code", code}, {"password", password}, {"action", 2}});
}

Answer TestClient::resetPassword(const std::string& phone, const std::string& code,
                                 const std::string& password) const {
    return post("/api/base/resetPass",
                {{"phone", phone}, {"code", code}, {"password", password}, {"action", 3}});
}

Answer TestClient::login(const std::string& phone, const std::string& password) const {
    return post("/api/base/loginPc",
                {{"phone", phone}, {"password", sealPassword(password)}, {"captcha", ""}});
}

Answer TestClient::getUserInfo(const std::optional<std::string>& bearer) const {
    httplib::Headers headers;
    // Without a token no Authorization header is sent at all, which is how a test plays a caller
    // who is not signed in.
    if (bearer)
        headers.emplace("Authorization", "Bearer " + *bearer);
    return postRaw("/api/user/getUserInfo", "", headers);
}

Answer TestClient::refresh(const std::string& refreshToken) const {
    return post("/api/auth/refresh", {{"refresh_token", refreshToken}});
}

// The cipher reads 16 bytes from key16, so it must hold at least that many.
std::string sealPassword(const std::string& password, const std::string& key16) {
    unsigned char iv[16];
    unsigned char r[16];
    if (RAND_bytes(iv, 16) != 1 || RAND_bytes(r, 16) != 1)
        throw std::runtime_error("RAND_bytes failed");
    // PKCS#7 adds 1 to 16 bytes, so this is enough: 9 bytes become 16, and 16 become 32.
    std::string cipher(password.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* key = reinterpret_cast<const unsigned char*>(key16.data());
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(password.data()),
                                      int(password.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("AES failed");
    cipher.resize(std::size_t(len + tail));
    const std::string raw = std::string(reinterpret_cast<char*>(iv), 16) +
                            std::string(reinterpret_cast<char*>(r), 16) + key16 + cipher;
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes. A
    // 9-byte password makes 64 raw bytes and 88 characters; the resize below drops the NUL.
    std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
    b64.resize(std::size_t(n));
    return b64;
}

std::string sealPassword(const std::string& password) {
    return sealPassword(password, "0123456789abcdef");
}

RawExchange rawExchange(int port, const std::string& request, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    RawExchange result;
    // One deadline for the whole exchange: a server that sends a byte now and then cannot stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed by the server.
        if (n <= 0) {
            result.closedByServer = true;
            break;
        }
        result.received.append(buf, std::size_t(n));
    }
    ::close(fd);
    return result;
}

} // namespace zelvo::dev::test
