/*
 * Runs the client against the dev server and checks what a 401 does to the call and to the stored
 * session. The expected path is: send the call with the stored bearer, on 401 post the stored
 * refresh token, store the new tokens, then repeat the call once. A refused refresh clears the
 * session, while one lost to a network or server failure leaves it alone. A typical test signs in,
 * stores the tokens, arranges faults and empties the request log, so that its counts cover only
 * the calls that follow. The last test captures the debug output of such a run and searches it for
 * secrets.
 */
#include "NetTestFixture.h"

#include "base/BuildConfig.h"
#include "net/PersistentCookieJar.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>

using namespace zelvo;
using namespace zelvo::test;
using Fault = dev::DevServer::Fault;

namespace {

// Calls, faults and requestsTo take paths without the "/api" prefix, but the path of a recorded
// request includes it.
const std::string kProfilePath = "/user/getUserInfo";
const std::string kRefreshPath = "/auth/refresh";

// times is the number of requests the fault applies to. With -1 it stays until clearFaults().
Fault unauthorized(int times) {
    Fault fault;
    fault.status = 401;
    fault.times = times;
    return fault;
}

// Replaces only the body and leaves the status at the default of Fault, so a test can shape what a
// refresh hands back.
Fault answer(const std::string& body, int times = 1) {
    Fault fault;
    fault.body = body;
    fault.times = times;
    return fault;
}

class AuthInterceptorTest : public NetTestFixture {
protected:
    // Signs in and stores the session with a profile and a sign token, as AuthState would.
    Tokens signInAndStore() {
        const Tokens tokens = signIn();
        nlohmann::ordered_json profile;
        profile["ID"] = "1";
        profile["nickname"] = "测试";
        recordSecret(QStringLiteral("sign-token-1"));
        await(m_session->save(tokens.access, tokens.refresh, profile, QStringLiteral("sign-token-1")));
        return tokens;
    }

    // Waits for the call to finish. The family changes the message of a failure, not the way the
    // request is sent or renewed.
    ApiResult profile(FailureFamily family = FailureFamily::Account) {
        return await(m_client->call(QString::fromStdString(kProfilePath), nullptr, family));
    }

    // Reads the settings entry itself and not the session store, so a test can still see a token
    // that has expired locally. nullopt means the entry is gone.
    std::optional<QString> stored(const char* key) { return settings()->getText(QString::fromLatin1(key)); }
};

TEST_F(AuthInterceptorTest, StoredTokenIsSentAsBearer) {
    const Tokens tokens = signInAndStore();
    m_server->clearRequests();
    EXPECT_EQ(profile().code, 0);
    const auto sent = requestsTo(kProfilePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bearerOf(sent[0]), "Bearer " + tokens.access);
    EXPECT_TRUE(requestsTo(kRefreshPath).empty());
}

// The server would still accept this access token, as nothing expired it there. A missing
// Authorization header can therefore only come from the local expiry check.
TEST_F(AuthInterceptorTest, ExpiredSessionIsSentWithoutAuthorizationAndIsGoneAfterwards) {
    const Tokens tokens = signIn();
    // Saved 31 days ago: the local expiry lies in the past.
    const qint64 then = QDateTime::currentMSecsSinceEpoch() - 31LL * 24 * 3600 * 1000;
    // A second store with a fixed clock writes the entries as if 31 days ago, and the client later
    // reads them by its own clock. The LL suffix above matters: 31 days are 2,678,400,000 ms, too
    // many for a 32-bit int.
    SessionStore past([then] { return then; });
    await(past.save(tokens.access, tokens.refresh));
    // Shows that the token was really written, so that its absence after the call is the work of
    // the call.
    ASSERT_TRUE(stored("user_token").has_value());

    m_server->clearRequests();
    const ApiResult result = profile();
    const auto sent = requestsTo(kProfilePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_FALSE(stored("user_token").has_value());
    EXPECT_FALSE(stored("refresh_token").has_value());
    // With the refresh token gone there is nothing to refresh with.
    EXPECT_TRUE(requestsTo(kRefreshPath).empty());
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.message, QStringLiteral("网络请求失败"));
}

// Follows one renewal from end to end: three requests in a fixed order, both tokens replaced in
// the settings, and then a second renewal that starts from the new refresh token.
TEST_F(AuthInterceptorTest, UnauthorizedIsRefreshedOnceAndRepeatedWithTheNewBearer) {
    const Tokens first = signInAndStore();
    // Only access tokens stop working here. The refresh token stays valid, which is why the
    // renewal below can succeed.
    m_server->expireAccessTokens();
    m_server->clearRequests();

    const ApiResult result = profile();
    EXPECT_EQ(result.code, 0) << result.message.toStdString();
    ASSERT_TRUE(result.data.has_value());
    EXPECT_TRUE(result.data->contains("userInfo"));

    const auto all = m_server->requests();
    // The order is checked by index below, so a wrong count has to stop the test first.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].path, "/api" + kProfilePath);
    EXPECT_EQ(all[1].path, "/api" + kRefreshPath);
    EXPECT_EQ(all[2].path, "/api" + kProfilePath);
    EXPECT_EQ(bearerOf(all[0]), "Bearer " + first.access);
    // Compares parsed JSON, so spacing does not matter, but a field besides refresh_token would
    // fail the test.
    EXPECT_EQ(nlohmann::json::parse(all[1].body),
              nlohmann::json({{"refresh_token", first.refresh.toStdString()}}));

    const QString repeatedBearer = bearerOf(all[2]);
    ASSERT_TRUE(repeatedBearer.startsWith("Bearer "));
    // "Bearer " is 7 characters long, so mid(7) leaves the bare token. The ASSERT before it makes
    // sure the prefix is there.
    const QString newAccess = repeatedBearer.mid(7);
    recordSecret(newAccess);
    EXPECT_NE(newAccess, first.access);
    EXPECT_EQ(all[0].body, all[2].body) << "the same request again";
    for (const auto& request : all)
        EXPECT_EQ(request.queryValue("ver").value_or(""), build::kVersion) << request.path << " carries ver";

    // Both stored tokens replaced; the profile and sign token untouched.
    EXPECT_EQ(stored("user_token").value_or(""), newAccess);
    const QString newRefresh = stored("refresh_token").value_or("");
    recordSecret(newRefresh);
    EXPECT_FALSE(newRefresh.isEmpty());
    EXPECT_NE(newRefresh, first.refresh);
    EXPECT_EQ(stored("sign_token").value_or(""), QStringLiteral("sign-token-1"));
    EXPECT_TRUE(stored("user_info").value_or("").contains(QStringLiteral("测试")));

    // The stored refresh token is the one the server issued: the next expiry recovers with it.
    m_server->expireAccessTokens();
    m_server->clearRequests();
    EXPECT_EQ(profile().code, 0);
    const auto again = requestsTo(kRefreshPath);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(again[0].body).value("refresh_token", ""), newRefresh.toStdString());
}

// A refresh must carry its tokens at the top level of the answer. Here code is 0 and the tokens
// sit inside data, which counts as a refusal: no repeat is sent and the session is cleared.
TEST_F(AuthInterceptorTest, TokenOnlyInsideDataIsAFailedRefreshAndClearsTheSession) {
    signInAndStore();
    m_server->injectFault(kProfilePath, unauthorized(1));
    const std::string fakeAccess = "data-access-token-1";
    const std::string fakeRefresh = "data-refresh-token-1";
    recordSecret(QString::fromStdString(fakeAccess));
    recordSecret(QString::fromStdString(fakeRefresh));
    // The pieces join to
    // {"code":0,"msg":"ok","data":{"token":"data-access-token-1","refresh_token":"data-refresh-token-1"}}.
    m_server->injectFault(kRefreshPath, answer(R"({"code":0,"msg":"ok","data":{"token":")" + fakeAccess +
                                               R"(","refresh_token":")" + fakeRefresh + R"("}})"));
    m_server->clearRequests();

    const ApiResult result = profile();
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.message, QStringLiteral("网络请求失败"));
    EXPECT_EQ(requestsTo(kProfilePath).size(), 1u) << "no repeat without a new token";
    EXPECT_EQ(requestsTo(kRefreshPath).size(), 1u);
    EXPECT_FALSE(stored("user_token").has_value());
    EXPECT_FALSE(stored("refresh_token").has_value());
    EXPECT_FALSE(stored("user_info").has_value());
    EXPECT_EQ(stored("sign_token").value_or(""), QStringLiteral("sign-token-1"))
        << "clear() keeps the sign token";
}

TEST_F(AuthInterceptorTest, UnauthorizedRepeatIsFinalWithoutASecondRefresh) {
    signInAndStore();
    // With -1 the repeat is answered 401 as well, although it carries a fresh token. That gives
    // two profile requests around a single refresh.
    m_server->injectFault(kProfilePath, unauthorized(-1));
    m_server->clearRequests();

    const ApiResult result = profile(FailureFamily::Plain);
    EXPECT_EQ(result.code, -1);
    // The plain family reports its own text here, where the account family would say 网络请求失败.
    EXPECT_EQ(result.message, QStringLiteral("请求错误"));
    EXPECT_EQ(requestsTo(kProfilePath).size(), 2u);
    EXPECT_EQ(requestsTo(kRefreshPath).size(), 1u);
    // The refresh itself worked, so the new session stays.
    EXPECT_TRUE(stored("user_token").has_value());
    m_server->clearFaults();
}

TEST_F(AuthInterceptorTest, UnauthorizedRefreshStartsNoFurtherRefresh) {
    const Tokens tokens = signInAndStore();
    // A refresh token the server does not know: the refresh itself is answered 401.
    recordSecret(QStringLiteral("unknown-refresh-token"));
    // Saves the same access token with a different refresh token. The first call then fails only
    // because of expireAccessTokens(), and the refresh fails because of the unknown token.
    await(m_session->save(tokens.access, QStringLiteral("unknown-refresh-token")));
    m_server->expireAccessTokens();
    m_server->clearRequests();

    EXPECT_EQ(profile().code, -1);
    EXPECT_EQ(requestsTo(kProfilePath).size(), 1u);
    // A count of one shows that the 401 given to the refresh request did not lead to another
    // refresh.
    EXPECT_EQ(requestsTo(kRefreshPath).size(), 1u);
    EXPECT_FALSE(stored("user_token").has_value());
    EXPECT_FALSE(stored("refresh_token").has_value());
}

TEST_F(AuthInterceptorTest, NoStoredRefreshTokenMeansNoRefreshAndAClearedSession) {
    const Tokens tokens = signIn();
    // Saves the access token alone. signInAndStore() would not do here, because it stores a
    // refresh token too.
    await(m_session->save(tokens.access));
    m_server->expireAccessTokens();
    m_server->clearRequests();

    EXPECT_EQ(profile().code, -1);
    EXPECT_TRUE(requestsTo(kRefreshPath).empty());
    EXPECT_FALSE(stored("user_token").has_value());
}

// Each row answers the refresh differently after the same 401 on the profile call. The call fails
// in all rows. What differs is whether the tokens survive and whether the caller is told that its
// credentials were rejected.
TEST_F(AuthInterceptorTest, OnlyARefusedRefreshClearsTheSession) {
    struct Case {
        const char* name;
        Fault refreshAnswer;
        // Expected both for the stored tokens and for rejectsCredentials(), so the two must always
        // agree.
        bool cleared;
    };
    // QtNetwork sends a request once more by itself when a reused keep-alive connection closes
    // without an answer, so the drop has to hit every attempt.
    Fault dropped;
    dropped.dropConnection = true;
    dropped.times = -1;
    Fault serverError;
    serverError.status = 500;
    serverError.times = 1;
    // Even a 200-style answer that is not JSON counts as a failure of the service, not as a
    // refusal. A parsed answer whose token is a number or empty does count as a refusal.
    const std::vector<Case> cases{
        // The network failed: nobody refused the session, so it stays for the next call.
        {"Dropped", dropped, false},
        {"ServerError", serverError, false},
        {"NotJson", answer("token=abc"), false},
        // The service answered and gave no usable token: the refresh token is refused.
        {"Refused", unauthorized(1), true},
        {"TokenNotText", answer(R"({"code":0,"token":12345,"refresh_token":"r"})"), true},
        {"EmptyToken", answer(R"({"code":0,"token":"","refresh_token":"r"})"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the row index, so the rows sign in as 13900001000, 13900001001
        // and so on, and no row works with the account of another.
        const Tokens tokens = signIn("1390000" + std::to_string(1000 + (&c - cases.data())), "secret-pw2");
        await(m_session->save(tokens.access, tokens.refresh));
        m_server->injectFault(kProfilePath, unauthorized(1));
        m_server->injectFault(kRefreshPath, c.refreshAnswer);
        m_server->clearRequests();

        const ApiResult result = profile();
        EXPECT_EQ(result.code, -1);
        // What the caller learns decides whether it may treat itself as signed out.
        EXPECT_EQ(rejectsCredentials(result), c.cleared);
        EXPECT_EQ(requestsTo(kProfilePath).size(), 1u);
        // QtNetwork may resend the dropped request by itself, so only a lower bound holds for that
        // row. The other rows must show exactly one refresh.
        if (c.refreshAnswer.dropConnection)
            EXPECT_GE(requestsTo(kRefreshPath).size(), 1u);
        else
            EXPECT_EQ(requestsTo(kRefreshPath).size(), 1u);
        if (c.cleared) {
            EXPECT_FALSE(stored("user_token").has_value());
        } else {
            EXPECT_EQ(stored("user_token").value_or(""), tokens.access);
            EXPECT_EQ(stored("refresh_token").value_or(""), tokens.refresh);
        }
        // The Dropped fault has no limit and would otherwise still be in place when a later row
        // refreshes.
        m_server->clearFaults();
    }
}

// The canned refresh answer needs an access token that the server will accept for the repeat, so
// it borrows one from a second sign-in. Afterwards the settings hold the second session's access
// token beside the first session's refresh token.
TEST_F(AuthInterceptorTest, RefreshAnswerWithoutRefreshTokenKeepsTheStoredOne) {
    const Tokens first = signInAndStore();
    const Tokens second = signIn("13900000002", "secret-pw3");
    m_server->injectFault(kProfilePath, unauthorized(1));
    m_server->injectFault(kRefreshPath,
                          answer(R"({"code":0,"token":")" + second.access.toStdString() + R"("})"));

    EXPECT_EQ(profile().code, 0);
    EXPECT_EQ(stored("user_token").value_or(""), second.access);
    EXPECT_EQ(stored("refresh_token").value_or(""), first.refresh);
}

// Two calls that both get a 401 must each run their own refresh and repeat: 2 refreshes and 4
// profile requests in total.
TEST_F(AuthInterceptorTest, ConcurrentUnauthorizedCallsEachRefreshAndRepeatOnce) {
    const Tokens first = signInAndStore();
    const Tokens second = signIn("13900000003", "secret-pw4");
    // Both calls are answered 401; both refreshes hand out the second session's tokens.
    m_server->injectFault(kProfilePath, unauthorized(2));
    m_server->injectFault(kRefreshPath,
                          answer(R"({"code":0,"msg":"ok","token":")" + second.access.toStdString() +
                                     R"(","refresh_token":")" + second.refresh.toStdString() + R"("})",
                                 2));
    m_server->clearRequests();

    std::optional<ApiResult> a;
    std::optional<ApiResult> b;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame.
    // callA must therefore be a named local that outlives its task, and so must the variables it
    // refers to.
    auto callA = [&]() -> QCoro::Task<> {
        a = co_await m_client->call("/user/getUserInfo", nullptr, FailureFamily::Account);
    };
    auto callB = [&]() -> QCoro::Task<> {
        b = co_await m_client->call("/user/getUserInfo", nullptr, FailureFamily::Account);
    };
    // A QCoro task starts running at once and returns at its first suspension, so both calls are
    // under way before the wait below begins.
    auto runA = callA();
    auto runB = callB();
    // Must be an ASSERT, since a and b are dereferenced right after it.
    ASSERT_TRUE(waitUntil([&] { return a.has_value() && b.has_value(); }, 15000));

    EXPECT_EQ(a->code, 0) << a->message.toStdString();
    EXPECT_EQ(b->code, 0) << b->message.toStdString();
    EXPECT_EQ(requestsTo(kRefreshPath).size(), 2u) << "the refreshes are not merged";
    const auto profiles = requestsTo(kProfilePath);
    // Two first attempts come first, still with the old bearer, followed by two repeats with the
    // new one. The index checks below rely on that order.
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(bearerOf(profiles[0]), "Bearer " + first.access);
    EXPECT_EQ(bearerOf(profiles[1]), "Bearer " + first.access);
    EXPECT_EQ(bearerOf(profiles[2]), "Bearer " + second.access);
    EXPECT_EQ(bearerOf(profiles[3]), "Bearer " + second.access);
    EXPECT_EQ(stored("user_token").value_or(""), second.access);
    EXPECT_EQ(stored("refresh_token").value_or(""), second.refresh);
}

TEST_F(AuthInterceptorTest, ConcurrentRefreshesWithARotatingServerKeepTheRenewedSession) {
    // The dev server rotates refresh tokens: of two refreshes with the same token only the first
    // succeeds. The failed one must not clear the session the other has just renewed.
    signInAndStore();
    m_server->expireAccessTokens();
    // Slow refreshes, so that both start with the same stored refresh token.
    Fault slow;
    // Sets a delay but no status or body, so the server still handles the refresh itself and its
    // token rotation takes effect.
    slow.delayMs = 300;
    slow.times = 2;
    m_server->injectFault(kRefreshPath, slow);
    m_server->clearRequests();

    std::optional<ApiResult> a;
    std::optional<ApiResult> b;
    auto callA = [&]() -> QCoro::Task<> {
        a = co_await m_client->call("/user/getUserInfo", nullptr, FailureFamily::Account);
    };
    auto callB = [&]() -> QCoro::Task<> {
        b = co_await m_client->call("/user/getUserInfo", nullptr, FailureFamily::Account);
    };
    auto runA = callA();
    auto runB = callB();
    ASSERT_TRUE(waitUntil([&] { return a.has_value() && b.has_value(); }, 15000));

    EXPECT_EQ(requestsTo(kRefreshPath).size(), 2u);
    // Each comparison adds 0 or 1, so the sum is 1 when one call succeeds and the other fails.
    // Which of them wins is left open.
    EXPECT_EQ(int(a->code == 0) + int(b->code == 0), 1) << "exactly one refresh could succeed";
    const auto profiles = requestsTo(kProfilePath);
    // The losing call sends no repeat, hence 3 and not 4.
    ASSERT_EQ(profiles.size(), 3u) << "two first attempts and one repeat";
    const QString renewed = stored("user_token").value_or("");
    recordSecret(renewed);
    recordSecret(stored("refresh_token").value_or(""));
    // If the failed refresh had cleared the settings, renewed would be empty and could not match
    // the bearer of the repeat.
    EXPECT_EQ("Bearer " + renewed, bearerOf(profiles[2])) << "the renewed session is still stored";
    EXPECT_TRUE(stored("refresh_token").has_value());

    // And it works for the next call.
    m_server->clearRequests();
    EXPECT_EQ(profile().code, 0);
    EXPECT_TRUE(requestsTo(kRefreshPath).empty());
}

// Debug output.

QMutex g_capturedMutex;
// A Qt message handler is a plain function and cannot capture anything, so the collected lines
// have to be global. The mutex guards them because messages may come from any thread.
QStringList g_captured;
QtMessageHandler g_previousHandler = nullptr;

// Keeps a copy of each message and passes it on, so normal output still appears. The lock ends
// with the inner block, so the previous handler runs without it and may log again without a
// deadlock.
void captureAndForward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&g_capturedMutex);
        g_captured << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Sends every kind of secret through the client while the handler listens, then checks both sides:
// no secret occurs in the output, and the expected lines do.
TEST_F(AuthInterceptorTest, DebugOutputNeverShowsSecrets) {
    g_captured.clear();
    // Installed before the sign-in, so that the password request and its answer are captured as
    // well.
    g_previousHandler = qInstallMessageHandler(captureAndForward);

    // Sign-in (password, sealed password, tokens in the answer), a refresh (refresh token in the
    // body, new tokens in the answer), an SMS code and a registration password, and cookies.
    const Tokens tokens = signInAndStore();
    // Forces a 401 and a refresh, which puts the refresh request and its answer into the log.
    m_server->expireAccessTokens();
    EXPECT_EQ(profile().code, 0);
    const QString renewedAccess = stored("user_token").value_or("");
    const QString renewedRefresh = stored("refresh_token").value_or("");
    recordSecret(renewedAccess);
    recordSecret(renewedRefresh);

    nlohmann::ordered_json sms;
    sms["phone"] = "13900000009";
    sms["action"] = 2;
    EXPECT_EQ(await(m_client->call("/base/sendSms", sms, FailureFamily::Account)).code, 0);
    // The code is taken from the server, since the registration below needs the real one to
    // succeed.
    const std::string smsCode = m_server->lastSmsCode("13900000009").value_or("");
    ASSERT_FALSE(smsCode.empty());
    recordSecret(QString::fromStdString(smsCode));
    nlohmann::ordered_json registration;
    registration["phone"] = "13900000009";
    registration["code"] = smsCode;
    registration["password"] = "plain-pw-42";
    registration["action"] = 2;
    recordSecret(QStringLiteral("plain-pw-42"));
    EXPECT_EQ(await(m_client->call("/base/register", registration, FailureFamily::Account)).code, 0);

    // Puts the old handler back before the lines are joined, so the checks work on a finished
    // list.
    qInstallMessageHandler(g_previousHandler);
    const QString output = g_captured.join('\n');

    QStringList secrets{tokens.access,
                        tokens.refresh,
                        renewedAccess,
                        renewedRefresh,
                        QString::fromStdString(smsCode),
                        QStringLiteral("plain-pw-42"),
                        QStringLiteral("secret-pw1")};
    // Cookie values are known only after the calls, so they are read from the jar now.
    for (const auto& cookie : m_client->cookieJar()->allCookies())
        secrets << QString::fromLatin1(cookie.value());
    for (const QString& secret : secrets) {
        // Every string contains the empty string, so an empty secret would make the search below
        // meaningless.
        ASSERT_FALSE(secret.isEmpty());
        // The message leaves out the secret itself, because test output may be kept as well.
        EXPECT_FALSE(output.contains(secret)) << "a secret reached the debug output";
    }
    // Also catches an Authorization value whose token is not in the list.
    EXPECT_FALSE(output.contains(QStringLiteral("Bearer")));

    // The lines are there, with method, path and status.
    EXPECT_TRUE(output.contains(QStringLiteral("POST ") + origin() + QStringLiteral("/api/base/loginPc")));
    EXPECT_TRUE(output.contains(QStringLiteral("✗ 401 POST ") + origin() +
                                QStringLiteral("/api/user/getUserInfo: renewing")));
    EXPECT_TRUE(
        output.contains(QStringLiteral("← 200 POST ") + origin() + QStringLiteral("/api/auth/refresh")));
    EXPECT_TRUE(output.contains(QStringLiteral("repeated after token refresh")));
    // Finding the masked fields proves that bodies are logged at all. Without this, output with no
    // bodies would pass the search above.
    EXPECT_TRUE(output.contains(QStringLiteral("\"code\":\"***\"")));
    EXPECT_TRUE(output.contains(QStringLiteral("\"password\":\"***\"")));
}

} // namespace
