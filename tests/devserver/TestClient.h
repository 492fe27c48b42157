#pragma once

#include "DevServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zelvo::dev::test {

// One answer of the dev server, as a plain HTTP client sees it.
struct Answer {
    bool transportOk = false; // false: no complete HTTP answer (dropped, timed out, truncated)
    httplib::Error error = httplib::Error::Success;
    int status = 0;
    httplib::Headers headers;
    std::string rawBody;
    nlohmann::json body; // parsed body, or discarded when it is not JSON

    std::string header(const std::string& name) const;
};

// A JSON-over-POST caller of a running DevServer through httplib's client.
class TestClient {
public:
    explicit TestClient(const DevServer& server);

    Answer post(const std::string& path, const nlohmann::json& body, const httplib::Headers& headers = {},
                std::optional<int> readTimeoutMs = std::nullopt) const;
    Answer postRaw(const std::string& path, const std::string& body, const httplib::Headers& headers = {},
                   std::optional<int> readTimeoutMs = std::nullopt) const;

    // The account calls, as the client makes them.
    Answer sendSms(const std::string& phone, int action) const;
    Answer registerUser(const std::string& phone, const std::string& code, const std::string& password) const;
    Answer resetPassword(const std::string& phone, const std::string& code,
                         const std::string& password) const;
    Answer login(const std::string& phone, const std::string& password) const;
    Answer getUserInfo(const std::optional<std::string>& bearer) const;
    Answer refresh(const std::string& refreshToken) const;

private:
    const DevServer& m_server; // asked for its port on every call: it may start after this client is made
};

// The client's sign-in encryption, written here against OpenSSL directly so that the server's own
// helper is not used to check itself: Base64(IV | R | K | AES-128-CBC/PKCS#7(K, IV, password)).
std::string sealPassword(const std::string& password, const std::string& key16);
std::string sealPassword(const std::string& password); // with a fixed test key

// Sends raw bytes over a new TCP connection and collects everything received until the server
// closes the connection or the time-out passes.
struct RawExchange {
    std::string received;
    bool closedByServer = false;
};
RawExchange rawExchange(int port, const std::string& request, int timeoutMs = 3000);

} // namespace zelvo::dev::test
