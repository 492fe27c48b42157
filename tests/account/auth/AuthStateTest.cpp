// AuthService, UserService and AuthState against the in-process dev server.
#include "AuthFixture.h"

#include "account/UserInfo.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>

namespace zelvo {
namespace {

using test::await;

class AuthStateTest : public test::AuthFixture {
protected:
    // A nullopt means the key is not stored, which the tests keep apart from a stored empty text.
    std::optional<QString> text(const char* key) { return settings()->getText(QString::fromLatin1(key)); }

    // Signs in through the service only, leaving a stored session behind.
    void storeSession(const QString& phone, const QString& password) {
        createUser(phone, password);
        const ApiResult result = await(m_authService->login(phone, password));
        ASSERT_EQ(result.code, 0) << result.message.toStdString();
        const auto token = text("user_token");
        ASSERT_TRUE(token && !token->isEmpty());
        test::recordSecret(*token);
    }
};

TEST_F(AuthStateTest, SignInSendsTheEncryptedPasswordAndStoresSessionAndFullProfile) {
    createUser(QStringLiteral("13900000001"), QStringLiteral("secret-pw1"));
    auto state = makeAuthState();
    // Drops whatever was logged while the state was built, so the requests counted below belong to
    // the sign-in alone.
    m_server->clearRequests();

    ASSERT_TRUE(await(state->signIn(QStringLiteral("13900000001"), QStringLiteral("secret-pw1"))));

    const auto logins = requestsTo("/base/loginPc");
    ASSERT_EQ(logins.size(), 1u);
    const auto body = nlohmann::json::parse(logins[0].body);
    EXPECT_EQ(body.at("phone"), "13900000001");
    EXPECT_EQ(body.at("captcha"), "");
    const std::string sealed = body.at("password");
    EXPECT_EQ(sealed.find("secret-pw1"), std::string::npos);
    // IV, random block and key in front of at least one cipher block.
    EXPECT_GE(QByteArray::fromBase64(QByteArray::fromStdString(sealed)).size(), 64);

    ASSERT_TRUE(state->user());
    EXPECT_EQ(state->user()->phone, QStringLiteral("13900000001"));
    EXPECT_FALSE(requestsTo("/user/getUserInfo").empty()) << "the full profile is fetched";

    const auto token = text("user_token");
    ASSERT_TRUE(token && !token->isEmpty());
    test::recordSecret(*token);
    const auto refresh = text("refresh_token");
    ASSERT_TRUE(refresh && !refresh->isEmpty());
    test::recordSecret(*refresh);
    const auto stored = await(session().readUserInfo());
    ASSERT_TRUE(stored);
    // The profile on disk and the one in memory have to agree after the full profile has been
    // fetched.
    EXPECT_EQ(UserInfo::fromJson(*stored), *state->user());
    EXPECT_EQ(text("sign_token").value_or("<none>"), state->user()->accessSign2);
}

struct SignInFailureCase {
    const char* name;
    const char* password;
    std::optional<dev::DevServer::Fault> fault;
    const char* notice;
};

TEST_F(AuthStateTest, FailedSignInShowsTheResultsMessageAndStoresNothing) {
    // Without a fault the server checks the password itself. The other two cases send the right
    // password, so only the injected answer can make them fail. The three notices differ, so one
    // left over from the previous case cannot satisfy the next.
    const SignInFailureCase cases[] = {
        {"wrong password", "wrong-pw-1", std::nullopt, "手机号或密码错误"},
        {"server error", "secret-pw2", dev::DevServer::Fault{.status = 500}, "网络请求失败"},
        {"not an envelope", "secret-pw2", dev::DevServer::Fault{.body = std::string("<html>")}, "请求错误"},
    };
    createUser(QStringLiteral("13900000002"), QStringLiteral("secret-pw2"));
    test::recordSecret(QStringLiteral("wrong-pw-1"));
    auto state = makeAuthState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fault of the previous case, which could otherwise still answer this one.
        m_server->clearFaults();
        if (c.fault)
            m_server->injectFault("/base/loginPc", *c.fault);
        EXPECT_FALSE(await(state->signIn(QStringLiteral("13900000002"), QString::fromUtf8(c.password))));
        EXPECT_EQ(noticeText(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(state->user());
        EXPECT_FALSE(text("user_token"));
    }
}

TEST_F(AuthStateTest, ProfileFailureAfterSignInKeepsTheUserOfTheAnswer) {
    createUser(QStringLiteral("13900000003"), QStringLiteral("secret-pw3"));
    auto state = makeAuthState();
    // Injected after the restore, which makes no profile call here because nothing is stored yet.
    m_server->injectFault("/user/getUserInfo", {.status = 500});

    ASSERT_TRUE(await(state->signIn(QStringLiteral("13900000003"), QStringLiteral("secret-pw3"))));
    ASSERT_TRUE(state->user());
    EXPECT_EQ(state->user()->phone, QStringLiteral("13900000003"));
    const auto stored = await(session().readUserInfo());
    ASSERT_TRUE(stored);
    // The stored profile, too, is the one from the sign-in answer.
    EXPECT_EQ(stored->value("phone", ""), "13900000003");
    const auto token = text("user_token");
    ASSERT_TRUE(token && !token->isEmpty());
    test::recordSecret(*token);
}

TEST_F(AuthStateTest, AnswerWithoutTokenKeepsTheStoredTokenOrStoresEmpty) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        QString expected;
    };
    const Case cases[] = {
        {"stored token", QStringLiteral("stored-token-1"), QStringLiteral("stored-token-1")},
        {"no stored token", std::nullopt, QString()},
    };
    // A successful answer with a user but no token.
    const std::string answer =
        R"({"code":0,"msg":"登录成功","data":{"user":{"ID":"77","phone":"13900000004","accessSign2":"sig-77"}}})";
    auto state = makeAuthState();
    // A profile call with a made-up token would answer 401 and end in a failed refresh, which
    // clears the session; a plain server error leaves the stored token alone.
    m_server->injectFault("/user/getUserInfo", {.status = 500});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a token; the first case then saves its own.
        await(session().clear());
        if (c.stored)
            await(session().save(*c.stored));
        // The fault is used up by one sign-in, so it is injected again in each round.
        m_server->injectFault("/base/loginPc", {.body = answer, .times = 1});
        ASSERT_TRUE(await(state->signIn(QStringLiteral("13900000004"), QStringLiteral("any-pw-1"))));
        // In the second case the key must exist and hold empty text; a missing key would be
        // nullopt and fail here.
        EXPECT_EQ(text("user_token"), std::optional<QString>(c.expected));
        ASSERT_TRUE(state->user());
        EXPECT_EQ(state->user()->id, QStringLiteral("77"));
        EXPECT_EQ(text("sign_token"), std::optional<QString>(QStringLiteral("sig-77")));
    }
}

TEST_F(AuthStateTest, RestoreWithoutTokenEndsSignedOutWithoutCalls) {
    auto state = makeAuthState();
    EXPECT_FALSE(state->loading());
    EXPECT_FALSE(state->user());
    // The server is new for each test, so the log needs no clearing first.
    EXPECT_TRUE(requestsTo("/user/getUserInfo").empty());
}

TEST_F(AuthStateTest, RestoreWithValidSessionTakesTheServersProfile) {
    storeSession(QStringLiteral("13900000005"), QStringLiteral("secret-pw5"));
    // A stale profile on disk: the restore replaces it by the server's.
    UserInfo stale;
    stale.phone = QStringLiteral("13900000005");
    stale.nickname = QStringLiteral("旧昵称");
    await(settings()->setText(QStringLiteral("user_info"), QString::fromStdString(stale.toJson().dump())));
    // The sign-in that stored the session is removed from the log, so the single profile request
    // expected below is the one made by the restore.
    m_server->clearRequests();

    auto state = makeAuthState();
    ASSERT_TRUE(state->user());
    EXPECT_NE(state->user()->nickname, QStringLiteral("旧昵称"));
    EXPECT_EQ(requestsTo("/user/getUserInfo").size(), 1u);
    EXPECT_EQ(UserInfo::fromJson(*await(session().readUserInfo())), *state->user());
    // The restore updates the sign token along with the profile.
    EXPECT_EQ(text("sign_token").value_or("<none>"), state->user()->accessSign2);
}

TEST_F(AuthStateTest, RestoreClearsTheSessionOnlyWhenTheServiceRefusesIt) {
    using Fault = dev::DevServer::Fault;
    // The faults stay active until clearFaults(), so that a profile call repeated after a token
    // refresh meets the fault again.
    auto fault = [](Fault f) {
        f.times = -1;
        return f;
    };
    // A port where nothing listens, for the refused connection.
    quint16 closedPort = 0;
    {
        // listen() without a port lets the system pick a free one. The number is read while the
        // probe is listening, and leaving the block closes the socket, so a connection to it is
        // refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    // The two faults act on the profile call and on the token refresh, client changes the options
    // of a client made for this case, and cleared says whether the stored session must be gone
    // afterwards.
    struct Case {
        const char* name;
        std::optional<Fault> profileFault;
        std::optional<Fault> refreshFault;
        std::function<void(ApiClient::Options&)> client;
        bool cleared;
    };
    // The limits are set well apart from the delays: an answer held back for 3000 ms meets a
    // timeout of 300 ms. The deadline case keeps the fixture's receive timeout of 5000 ms and
    // lowers only the overall deadline to 800 ms. In the last case the refresh itself gets no
    // fault, but the profile call answers 401 again.
    const Case cases[] = {
        // Failures of the network or of the answer: the session stays for the next start.
        {"refused", {}, {}, [&](ApiClient::Options& o) {
             o.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort);
         }, false},
        {"reset", fault({.dropConnection = true}), {}, {}, false},
        {"timed out", fault({.delayMs = 3000}), {}, [](ApiClient::Options& o) {
             o.connectTimeout = o.receiveTimeout = std::chrono::milliseconds(300);
         }, false},
        {"past the deadline", fault({.body = std::string(R"({"code":0,"msg":"slow"})"), .trickleMs = 200}), {},
         [](ApiClient::Options& o) { o.requestDeadline = std::chrono::milliseconds(800); }, false},
        {"server error", fault({.status = 503}), {}, {}, false},
        {"not JSON", fault({.body = std::string("<html>busy</html>")}), {}, {}, false},
        {"cut off", fault({.body = std::string(R"({"code":0,"msg":"ok","data":{}})"), .truncateAfter = 8}), {}, {},
         false},
        {"401 and the refresh unreachable", fault({.status = 401}), fault({.status = 502}), {}, false},
        // The service refuses the credentials.
        {"not signed in answer", fault({.body = std::string(R"({"code":401,"msg":"登录已过期，请重新登录"})")}), {},
         {}, true},
        {"401 and the refresh refused", fault({.status = 401}), fault({.status = 401}), {}, true},
        {"401 again after a refresh", fault({.status = 401}), {}, {}, true},
    };
    const auto defaultUserService = m_userService;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new user in each round: n is padded to two digits, which gives 13900000600, then
        // 13900000601 and so on. n is already one ahead after this line, so the check at the end
        // uses n - 1.
        storeSession(QStringLiteral("139000006%1").arg(n++, 2, 10, QLatin1Char('0')), QStringLiteral("secret-pw6"));
        // A made-up value, so that a sign token removed or overwritten by the restore would show.
        await(settings()->setText(QStringLiteral("sign_token"), QStringLiteral("sign-kept")));
        const auto token = text("user_token");
        m_userService = defaultUserService;
        std::shared_ptr<ApiClient> client;
        if (c.client) {
            // Copying the options keeps the token store, so the special client works on the same
            // stored session.
            ApiClient::Options options = m_client->options();
            c.client(options);
            client = std::make_shared<ApiClient>(options);
            // makeAuthState() takes the service from the member, so replacing it here decides
            // which client the restore uses.
            m_userService = std::make_shared<UserService>(client);
        }
        // Injected only now, because storeSession() above needs a working sign-in.
        if (c.profileFault)
            m_server->injectFault("/user/getUserInfo", *c.profileFault);
        if (c.refreshFault)
            m_server->injectFault("/auth/refresh", *c.refreshFault);

        auto state = makeAuthState();
        EXPECT_FALSE(state->user()) << "this start shows the sign-in page";
        EXPECT_EQ(text("sign_token"), std::optional<QString>(QStringLiteral("sign-kept")));
        // Faults and service are put back before the second start, which has to find a working
        // network.
        m_server->clearFaults();
        m_userService = defaultUserService;
        if (c.cleared) {
            EXPECT_FALSE(text("user_token"));
            EXPECT_FALSE(text("user_info"));
            continue;
        }
        EXPECT_TRUE(text("user_token")) << "a failure of the network signs nobody out";
        EXPECT_TRUE(text("user_info"));
        // The next start, with the network back, is signed in again.
        auto next = makeAuthState();
        // The kept session is enough to sign in again without a password.
        ASSERT_TRUE(next->user());
        EXPECT_EQ(next->user()->phone, QStringLiteral("139000006%1").arg(n - 1, 2, 10, QLatin1Char('0')));
    }
}

TEST_F(AuthStateTest, RestoreWithoutStoredProfileKeepsTheTokensAndStaysSignedOut) {
    struct Case {
        const char* name;
        std::optional<QString> userInfo;
    };
    const Case cases[] = {{"no profile", std::nullopt}, {"corrupt profile", QStringLiteral("{not json")}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Again a user per case: 13900000070, then 13900000071.
        storeSession(QStringLiteral("1390000007") + QString::number(n++), QStringLiteral("secret-pw7"));
        const auto token = text("user_token");
        if (c.userInfo)
            await(settings()->setText(QStringLiteral("user_info"), *c.userInfo));
        else
            await(settings()->remove(QStringLiteral("user_info")));
        // The log is emptied after the sign-in, so the check for profile requests below covers the
        // restore alone.
        m_server->clearRequests();

        auto state = makeAuthState();
        EXPECT_FALSE(state->user());
        // Compared with the value read before the restore, so a token that was replaced would fail
        // as well as one that was removed.
        EXPECT_EQ(text("user_token"), token);
        // A valid token alone is not enough for the restore to ask the server; it also needs a
        // readable stored profile.
        EXPECT_TRUE(requestsTo("/user/getUserInfo").empty());
    }
}

} // namespace
} // namespace zelvo
