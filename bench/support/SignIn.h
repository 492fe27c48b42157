#pragma once

// Signing a bench's user in through the client's own API, as the sign-in page does. Include only
// from benchmarks that link the dev server, zelvo_account and zelvo_net.
#include "BenchLoop.h"
#include "Crypto.h"
#include "DevServer.h"

#include "account/SessionStore.h"
#include "net/ApiClient.h"

#include <memory>
#include <string>

namespace zelvo::bench {

// A client of the server signed in as `phone`, its token kept in `session`; null when refused.
inline std::shared_ptr<ApiClient> signIn(const dev::DevServer& server, const std::string& phone,
                                         const std::string& password, const QString& cookieDirectory,
                                         const std::shared_ptr<SessionStore>& session) {
    ApiClient::Options options = ApiClient::Options::serviceDefaults();
    options.baseUrl = QString::fromStdString(server.origin()) + QStringLiteral("/api");
    options.tokenStore = session;
    options.cookieDirectory = cookieDirectory;
    auto client = std::make_shared<ApiClient>(options);
    nlohmann::ordered_json login;
    login["phone"] = phone;
    login["password"] = dev::crypto::encryptLoginPassword(password, dev::crypto::randomBytes(16));
    login["captcha"] = "";
    const ApiResult signedIn = await(client->call(QStringLiteral("/base/loginPc"), login, FailureFamily::Account));
    if (!signedIn.ok())
        return nullptr;
    await(session->save(QString::fromStdString(signedIn.data->value("token", "")), QString()));
    return client;
}

} // namespace zelvo::bench
