// The account endpoints of the dev server, driven over loopback by a plain HTTP client.
#include "DemoAccount.h"
#include "DevServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelvo::dev::test {
namespace {

using nlohmann::json;

// Eleven digits, the length the routes accept: RegisterChecksItsInput sends ten and twelve digits
// and expects both to be refused.
constexpr const char* kPhone = "13912345678";
// Nine characters, inside the 6 to 15 that registration allows.
constexpr const char* kPassword = "s3cret-pw";

// GoogleTest builds a new fixture object for each TEST_F, so every test here gets a server and a
// client of its own. The tests lean on this: several begin with
// ASSERT_TRUE(server.createUser(kPhone, ...)), which would fail if the phone were still taken from
// an earlier test.
class AccountRoutesTest : public ::testing::Test {
protected:
    // Static, so that it can run in the initialiser of server;
    // RefreshRefusesMalformedAndExpiredTokens also starts from it and changes one field for a
    // second server.
    static DevServerOptions quietOptions() {
        DevServerOptions options;
        options.printSmsCodes = false;
        return options;
    }

    // The client member already exists before the server is started, so no request may go out
    // until this has run.
    void SetUp() override { server.start(); }

    // sendSms for registration, then register with the code the server made.
    void registerUser(const std::string& phone, const std::string& password) {
        // The default of -1 makes an answer without a code count as a failure. A failed ASSERT
        // leaves just this helper and not the calling test, whose next login check then fails in
        // turn.
        ASSERT_EQ(client.sendSms(phone, 2).body.value("code", -1), 0);
        const auto code = server.lastSmsCode(phone);
        ASSERT_TRUE(code);
        const Answer answer = client.registerUser(phone, *code, password);
        ASSERT_EQ(answer.body.value("code", -1), 0) << answer.rawBody;
    }

    // Must stay above client, which is built from it. Members are destroyed in reverse order, so
    // the client goes before the server it talks to.
    DevServer server{quietOptions()};
    TestClient client{server};
};

// Checks the shape that successes and failures share. For data and error the key must exist but
// may hold null, as data does after a refused login. The ASSERTs end this function alone, so a
// caller that goes on to read fields needs its own check.
void expectEnvelope(const Answer& answer) {
    ASSERT_TRUE(answer.transportOk);
    ASSERT_TRUE(answer.body.is_object()) << answer.rawBody;
    EXPECT_TRUE(answer.body["code"].is_number_integer());
    EXPECT_TRUE(answer.body["msg"].is_string());
    EXPECT_TRUE(answer.body.contains("data"));
    EXPECT_TRUE(answer.body.contains("error"));
}

// Each step feeds the next: the code read from the server goes into the registration, the password
// into the login, and the two tokens of the login into the profile and refresh requests. The
// checks that later steps depend on are ASSERTs, the others EXPECTs.
TEST_F(AccountRoutesTest, RegisterLoginProfileRefreshFlow) {
    const Answer sms = client.sendSms(kPhone, 2);
    expectEnvelope(sms);
    EXPECT_EQ(sms.status, 200);
    EXPECT_EQ(sms.body["code"], 0);
    // Taken from the server object in this process, which plays the part of the phone that would
    // receive the message.
    const auto code = server.lastSmsCode(kPhone);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    // npos means that no character outside the ten digits was found.
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);

    const Answer reg = client.registerUser(kPhone, *code, kPassword);
    expectEnvelope(reg);
    EXPECT_EQ(reg.body["code"], 0);
    EXPECT_EQ(reg.body["msg"], "注册成功");

    const Answer login = client.login(kPhone, kPassword);
    expectEnvelope(login);
    // Has to stop the test on failure, because the lines below index into data and a refused login
    // has null there.
    ASSERT_EQ(login.body["code"], 0) << login.rawBody;
    const json& data = login.body["data"];
    ASSERT_TRUE(data["token"].is_string());
    ASSERT_TRUE(data["refresh_token"].is_string());
    const std::string access = data["token"];
    const std::string refresh = data["refresh_token"];
    EXPECT_GE(access.size(), 32u);
    EXPECT_NE(access, refresh);

    const json& user = data["user"];
    // The raw text is parsed a second time because nlohmann::json keeps object keys sorted by
    // name. With login.body the loop would see that order and not the one sent.
    const auto ordered = nlohmann::ordered_json::parse(login.rawBody);
    std::vector<std::string> keys;
    for (const auto& item : ordered["data"]["user"].items())
        keys.push_back(item.key());
    // The server keeps the service's key order.
    const std::vector<std::string> expected{
        "ID",         "phone",  "avatar",     "nickname",    "store",      "usedStore",  "vusedStore",
        "susedStore", "status", "accessSign", "accessSign2", "vipEndTime", "svipEndTime"};
    // Comparing the whole lists also catches a key that is missing, extra or renamed, not just one
    // out of place.
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(user["ID"].is_string());
    EXPECT_EQ(user["phone"], kPhone);
    EXPECT_TRUE(user["store"].is_number_integer());
    EXPECT_GT(user["store"].get<long long>(), 0);
    EXPECT_FALSE(user["accessSign2"].get<std::string>().empty());

    const Answer profile = client.getUserInfo(access);
    expectEnvelope(profile);
    ASSERT_EQ(profile.status, 200);
    EXPECT_EQ(profile.body["code"], 0);
    // The profile must carry the same user object as the login, field by field. This comparison
    // ignores key order, since both sides are sorted json objects.
    EXPECT_EQ(profile.body["data"]["userInfo"], user);

    // Without a bearer, with a made-up one, and once the access token has expired: 401 with an envelope.
    for (const std::optional<std::string>& bearer :
         {std::optional<std::string>{}, std::optional<std::string>{"nope"},
          std::optional<std::string>{refresh}}) {
        // The last of the three bearers is a genuine refresh token, which must not be accepted in
        // place of an access token.
        const Answer denied = client.getUserInfo(bearer);
        expectEnvelope(denied);
        EXPECT_EQ(denied.status, 401) << bearer.value_or("(none)");
        EXPECT_NE(denied.body["code"], 0);
    }
    // Touches access tokens but leaves the refresh token usable: the request right below is
    // refused, and the refresh after it succeeds.
    server.expireAccessTokens();
    EXPECT_EQ(client.getUserInfo(access).status, 401);

    const Answer renewed = client.refresh(refresh);
    expectEnvelope(renewed);
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(renewed.body["code"], 0);
    ASSERT_TRUE(renewed.body["token"].is_string());
    ASSERT_TRUE(renewed.body["refresh_token"].is_string());
    // The pair is only at the top level, never inside data.
    EXPECT_TRUE(renewed.body["data"].is_null());
    const std::string access2 = renewed.body["token"];
    const std::string refresh2 = renewed.body["refresh_token"];
    EXPECT_NE(access2, access);
    EXPECT_NE(refresh2, refresh);
    EXPECT_EQ(client.getUserInfo(access2).body["data"]["userInfo"]["phone"], kPhone);

    // Rotation: the used refresh token is refused; the new one works exactly once.
    const Answer reused = client.refresh(refresh);
    // The refused attempt must not harm the new pair either: refresh2 is still accepted after it,
    // and is then used up by that one call.
    expectEnvelope(reused);
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(client.refresh(refresh2).status, 200);
    EXPECT_EQ(client.refresh(refresh2).status, 401);
}

TEST_F(AccountRoutesTest, LoginRefusesWrongCredentialsAndBadSeals) {
    // Creates the user directly in the server, so this test needs neither an SMS code nor the
    // register route.
    ASSERT_TRUE(server.createUser(kPhone, kPassword));
    // Fresh IV and R on every sign-in: the same password seals differently and still logs in.
    EXPECT_NE(sealPassword(kPassword), sealPassword(kPassword));
    EXPECT_EQ(client.login(kPhone, kPassword).body["code"], 0);
    EXPECT_EQ(client.login(kPhone, kPassword).body["code"], 0);

    // The key travels inside the sealed text, so the server opens it without knowing the key
    // beforehand. A seal made with a different 16-byte key therefore logs in as well.
    std::string sealedWithOtherKey = sealPassword(kPassword, "fedcba9876543210");
    EXPECT_EQ(
        client
            .post("/api/base/loginPc", {{"phone", kPhone}, {"password", sealedWithOtherKey}, {"captcha", ""}})
            .body["code"],
        0);

    struct Case {
        const char* name;
        json body;
    };
    const std::string good = sealPassword(kPassword);
    // Character 44 begins a group of four, and 44 / 4 * 3 = 33, so the 16 characters replaced
    // below stand for bytes 33 to 44. Twelve of the sixteen key bytes become zero, while the
    // length and alphabet remain valid Base64, so the text still decodes and the refusal has to
    // come later.
    std::string wrongKeyInSeal = good;
    // Replace K (bytes 32..47, Base64 characters 43..63 cover it) so that decryption fails.
    wrongKeyInSeal.replace(44, 16, "AAAAAAAAAAAAAAAA");
    // Most cases differ from a valid login in one field. For "header only", 64 Base64 characters
    // decode to 64 / 4 * 3 = 48 bytes, which is IV, R and K with no cipher text behind them.
    // "numeric phone" has the right digits but the wrong JSON type.
    const Case cases[] = {
        {"wrong password", {{"phone", kPhone}, {"password", sealPassword("other-pw")}, {"captcha", ""}}},
        {"unknown phone", {{"phone", "13700000000"}, {"password", good}, {"captcha", ""}}},
        {"plain password", {{"phone", kPhone}, {"password", kPassword}, {"captcha", ""}}},
        {"broken seal", {{"phone", kPhone}, {"password", wrongKeyInSeal}, {"captcha", ""}}},
        {"header only", {{"phone", kPhone}, {"password", good.substr(0, 64)}, {"captcha", ""}}},
        {"missing password", {{"phone", kPhone}, {"captcha", ""}}},
        {"numeric phone", {{"phone", 13912345678LL}, {"password", good}, {"captcha", ""}}},
    };
    for (const Case& c : cases) {
        const Answer answer = client.post("/api/base/loginPc", c.body);
        expectEnvelope(answer);
        // A refused login is a business failure: HTTP 200 with a code other than 0. The 401 status
        // is kept for bearer and refresh tokens.
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_NE(answer.body["code"], 0) << c.name;
        EXPECT_TRUE(answer.body["data"].is_null()) << c.name;
        // Searches the whole raw answer, so a token at the top level would be noticed as well as
        // one inside data.
        EXPECT_EQ(answer.rawBody.find("token"), std::string::npos) << c.name;
    }
    // A wrong password and an unknown phone get the same text, so this answer does not tell
    // whether a phone is registered.
    EXPECT_EQ(client.post("/api/base/loginPc", cases[0].body).body["msg"], "手机号或密码错误");
    EXPECT_EQ(client.post("/api/base/loginPc", cases[1].body).body["msg"], "手机号或密码错误");
}

TEST_F(AccountRoutesTest, RegisterChecksItsInput) {
    // One code serves all the cases below. That works because a request refused for another reason
    // does not use it up, and a single wrong code stays below the limit of five.
    ASSERT_EQ(client.sendSms(kPhone, 2).body["code"], 0);
    const std::string code = server.lastSmsCode(kPhone).value();
    // Picks a code sure to differ from the real one, yet six digits long, so that it passes the
    // length check and reaches the comparison.
    const std::string wrongCode = code == "000000" ? "111111" : "000000";
    struct Case {
        const char* name;
        json body;
        const char* msg; // nullptr: only the failure code is checked
    };
    // Each case changes one field of a valid request, so the message shows which check refused it.
    // The lengths sit just outside the limits: phones of 10 and 12 digits, passwords of 5 and 16
    // characters, a code of 5. An empty password gets the message about phone and password, not
    // the one about length.
    const Case cases[] = {
        {"phone too short",
         {{"phone", "1391234567"}, {"code", code}, {"password", kPassword}, {"action", 2}},
         "请输入正确的手机号和密码"},
        {"phone too long",
         {{"phone", "139123456789"}, {"code", code}, {"password", kPassword}, {"action", 2}},
         "请输入正确的手机号和密码"},
        {"phone not digits",
         {{"phone", "1391234567a"}, {"code", code}, {"password", kPassword}, {"action", 2}},
         "请输入正确的手机号和密码"},
        {"password empty",
         {{"phone", kPhone}, {"code", code}, {"password", ""}, {"action", 2}},
         "请输入正确的手机号和密码"},
        {"password 5",
         {{"phone", kPhone}, {"code", code}, {"password", "12345"}, {"action", 2}},
         "密码长度在6~15位"},
        {"password 16",
         {{"phone", kPhone}, {"code", code}, {"password", "1234567890123456"}, {"action", 2}},
         "密码长度在6~15位"},
        {"code 5",
         {{"phone", kPhone}, {"code", code.substr(0, 5)}, {"password", kPassword}, {"action", 2}},
         "请输入6位验证码"},
        {"code missing", {{"phone", kPhone}, {"password", kPassword}, {"action", 2}}, "请输入6位验证码"},
        {"action 3", {{"phone", kPhone}, {"code", code}, {"password", kPassword}, {"action", 3}}, nullptr},
        {"action as text",
         {{"phone", kPhone}, {"code", code}, {"password", kPassword}, {"action", "2"}},
         nullptr},
        {"code wrong",
         {{"phone", kPhone}, {"code", wrongCode}, {"password", kPassword}, {"action", 2}},
         "验证码错误"},
    };
    for (const Case& c : cases) {
        const Answer answer = client.post("/api/base/register", c.body);
        expectEnvelope(answer);
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_NE(answer.body["code"], 0) << c.name;
        if (c.msg)
            EXPECT_EQ(answer.body["msg"], c.msg) << c.name;
    }
    // None of the refused attempts created the user, and the code (one wrong try) still works.
    EXPECT_NE(client.login(kPhone, kPassword).body["code"], 0);
    // Lengths count characters: 15 Chinese characters are 45 bytes and a valid password.
    const std::string chinese15 = "密码密码密码密码密码密码密码密";
    EXPECT_EQ(client.registerUser(kPhone, code, chinese15).body["code"], 0);
    // The login has to carry the multi-byte password through sealing too: 45 bytes are padded to
    // 45 / 16 + 1 = 3 blocks.
    EXPECT_EQ(client.login(kPhone, chinese15).body["code"], 0);

    // A body that is not a JSON object is a bad request, not a business failure.
    EXPECT_EQ(client.postRaw("/api/base/register", "[1,2]").status, 400);
    // The array above parses but is no object, and this text does not parse at all; both end in
    // 400.
    EXPECT_EQ(client.postRaw("/api/base/register", "{oops").status, 400);
}

// In these requests action 2 asks for a registration code and action 3 for a reset code; other
// values are refused. The parts run in order on one server and share the user kPhone, so each part
// sends a new code before it tests a rule.
TEST_F(AccountRoutesTest, SmsCodesAreForOneUseOnePhoneAndExpire) {
    // Registration codes only for new phones, reset codes only for known ones.
    ASSERT_TRUE(server.createUser(kPhone, kPassword));
    const Answer taken = client.sendSms(kPhone, 2);
    EXPECT_EQ(taken.body["msg"], "该手机号已注册");
    // A refused request must not leave a code behind.
    EXPECT_FALSE(server.lastSmsCode(kPhone));
    EXPECT_EQ(client.sendSms("13700000000", 3).body["msg"], "该手机号未注册");
    EXPECT_NE(client.sendSms(kPhone, 4).body["code"], 0);
    // This phone is both too short and unregistered. The message about its form shows that the
    // form is checked before the user is looked up.
    EXPECT_EQ(client.sendSms("1391234567", 3).body["msg"], "请输入正确的手机号");
    EXPECT_NE(client.post("/api/base/sendSms", {{"action", 3}}).body["code"], 0);

    // A new code replaces the previous one.
    ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
    const std::string first = server.lastSmsCode(kPhone).value();
    ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
    const std::string second = server.lastSmsCode(kPhone).value();
    // Two draws can happen to give the same six digits. The first code would then be valid, the
    // reset would succeed, and the code would be gone before the single-use check below.
    if (first != second)
        EXPECT_NE(client.resetPassword(kPhone, first, "new-pass-1").body["code"], 0);

    // Single use.
    ASSERT_EQ(client.resetPassword(kPhone, second, "new-pass-1").body["code"], 0);
    // A used code is reported as lapsed, with the same text as an expired one, and not as a wrong
    // code.
    EXPECT_EQ(client.resetPassword(kPhone, second, "new-pass-2").body["msg"], "验证码已失效，请重新获取");

    // Expired.
    ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
    // Read before the codes are expired, because lastSmsCode returns nothing afterwards.
    const std::string stale = server.lastSmsCode(kPhone).value();
    server.expireSmsCodes();
    EXPECT_FALSE(server.lastSmsCode(kPhone));
    EXPECT_EQ(client.resetPassword(kPhone, stale, "new-pass-2").body["msg"], "验证码已失效，请重新获取");

    // Five wrong tries void a code, so that six digits cannot be guessed.
    ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
    const std::string right = server.lastSmsCode(kPhone).value();
    const std::string wrong = right == "000000" ? "111111" : "000000";
    // All five tries, the fifth included, get the message for a wrong code. The limit shows on the
    // sixth request, where even the right code is refused.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client.resetPassword(kPhone, wrong, "new-pass-2").body["msg"], "验证码错误");
    EXPECT_NE(client.resetPassword(kPhone, right, "new-pass-2").body["code"], 0);

    // A registration code does not reset a password.
    ASSERT_EQ(client.sendSms("13600000000", 2).body["code"], 0);
    const std::string registration = server.lastSmsCode("13600000000").value();
    // The order matters. The code must be sent while the phone is still unknown, or action 2 is
    // refused; the user must exist before the reset, or the request fails for an unregistered
    // phone and never gets to the kind of code.
    ASSERT_TRUE(server.createUser("13600000000", kPassword));
    EXPECT_NE(client.resetPassword("13600000000", registration, "new-pass-3").body["code"], 0);
}

TEST_F(AccountRoutesTest, ResetPasswordReplacesThePasswordAndEndsEverySession) {
    registerUser(kPhone, kPassword);
    const Answer before = client.login(kPhone, kPassword);
    ASSERT_EQ(before.body["code"], 0);
    // A second user with a session of its own, to show at the end that the reset ends the sessions
    // of one user and not those of all.
    ASSERT_TRUE(server.createUser("13700000001", "other-pass-1"));
    const Answer other = client.login("13700000001", "other-pass-1");
    ASSERT_EQ(other.body["code"], 0);
    // No code was ever sent to this phone, yet the message is about the missing user, so the user
    // is checked before the code.
    EXPECT_EQ(client.resetPassword("13700000000", "123456", "new-pass-1").body["msg"], "该手机号未注册");
    ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
    const Answer reset = client.resetPassword(kPhone, server.lastSmsCode(kPhone).value(), "new-pass-1");
    expectEnvelope(reset);
    EXPECT_EQ(reset.body["code"], 0);
    EXPECT_NE(client.login(kPhone, kPassword).body["code"], 0);
    const Answer after = client.login(kPhone, "new-pass-1");
    EXPECT_EQ(after.body["code"], 0);

    // Whoever held the old password is signed out; the new sign-in and other users are not.
    EXPECT_EQ(client.getUserInfo(before.body["data"]["token"].get<std::string>()).status, 401);
    // The refresh token must go together with the access token, or the old session could simply
    // fetch a new pair.
    EXPECT_EQ(client.refresh(before.body["data"]["refresh_token"]).status, 401);
    EXPECT_EQ(client.getUserInfo(after.body["data"]["token"].get<std::string>()).status, 200);
    EXPECT_EQ(client.getUserInfo(other.body["data"]["token"].get<std::string>()).status, 200);
    EXPECT_EQ(client.refresh(other.body["data"]["refresh_token"]).status, 200);
}

TEST_F(AccountRoutesTest, AccessTokenLifetimeIsConfigurable) {
    ASSERT_TRUE(server.createUser(kPhone, kPassword));
    // With a lifetime of zero the access token has already expired when the login hands it out, so
    // no waiting is needed.
    server.setAccessTokenLifetime(std::chrono::seconds(0));
    const Answer login = client.login(kPhone, kPassword);
    ASSERT_EQ(login.body["code"], 0);
    EXPECT_EQ(client.getUserInfo(login.body["data"]["token"].get<std::string>()).status, 401);

    server.setAccessTokenLifetime(std::chrono::seconds(3600));
    // The refresh token has a lifetime of its own and still works after the access token from the
    // same login is refused. The new access token gets the 3600 seconds set above.
    const Answer renewed = client.refresh(login.body["data"]["refresh_token"]);
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(client.getUserInfo(renewed.body["token"].get<std::string>()).status, 200);
}

TEST_F(AccountRoutesTest, RefreshRefusesMalformedAndExpiredTokens) {
    // A JSON object without a usable token, be it missing, a number, empty or unknown, is answered
    // with 401. Only the body that is not JSON gets 400.
    EXPECT_EQ(client.post("/api/auth/refresh", json::object()).status, 401);
    EXPECT_EQ(client.post("/api/auth/refresh", {{"refresh_token", 42}}).status, 401);
    EXPECT_EQ(client.refresh("").status, 401);
    EXPECT_EQ(client.postRaw("/api/auth/refresh", "not json").status, 400);

    DevServerOptions options = quietOptions();
    // The refresh lifetime is given as an option before construction, so this check takes a second
    // server, which runs beside the one of the fixture.
    options.refreshTokenLifetime = std::chrono::seconds(0);
    DevServer shortLived(options);
    shortLived.start();
    ASSERT_TRUE(shortLived.createUser(kPhone, kPassword));
    TestClient other(shortLived);
    const Answer login = other.login(kPhone, kPassword);
    ASSERT_EQ(login.body["code"], 0);
    EXPECT_EQ(other.refresh(login.body["data"]["refresh_token"]).status, 401);
}

TEST_F(AccountRoutesTest, AnswersSetTheSessionCookieOnlyWhenMissing) {
    // The phone is invalid on purpose: the cookie comes with a refused request too, and no code is
    // made.
    const Answer first = client.sendSms("1", 2);
    const std::string cookie = first.header("Set-Cookie");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(cookie.rfind("zsid=", 0), 0u) << cookie;
    // 2592000 seconds are 30 * 24 * 3600, thus 30 days.
    EXPECT_NE(cookie.find("; Path=/; HttpOnly; Max-Age=2592000"), std::string::npos) << cookie;
    // Skips the five characters of "zsid=" and stops before the first semicolon. For "zsid=abc;
    // Path=/" the semicolon is at 8, and 8 - 5 = 3 characters give "abc".
    const std::string value = cookie.substr(5, cookie.find(';') - 5);
    EXPECT_GE(value.size(), 32u);

    // The client does not send the cookie back by itself, so the server sees a newcomer again and
    // makes another value.
    EXPECT_NE(client.sendSms("1", 2).header("Set-Cookie"), cookie);
    // The session cookie is put second, so the server has to find it by name among several.
    const Answer withCookie =
        client.post("/api/base/sendSms", {{"phone", "1"}}, {{"Cookie", "other=1; zsid=" + value}});
    EXPECT_FALSE(withCookie.headers.count("Set-Cookie"));
    // Error answers carry it too.
    EXPECT_EQ(client.getUserInfo(std::nullopt).header("Set-Cookie").rfind("zsid=", 0), 0u);
}

TEST(DevServerDemo, DemoAccountSignsInAndSurvivesRestart) {
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("zelvo-devserver-demo-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(std::rand()));
    // std::rand is not seeded here, so the same name can come up again. A folder left from an
    // earlier run would turn the first start below into a restart.
    std::filesystem::remove_all(dir);
    DevServerOptions options;
    options.dataDir = dir.string();
    options.demo = true;
    options.printSmsCodes = false;
    {
        // The inner block destroys this server before the next one opens the same folder.
        DevServer server(options);
        server.start();
        TestClient client(server);
        const Answer login = client.login(kDemoPhone, kDemoPassword);
        ASSERT_EQ(login.body["code"], 0) << login.rawBody;
        const json& user = login.body["data"]["user"];
        EXPECT_EQ(user["nickname"], kDemoNickname);
        // 2 TiB in bytes, 2199023255552. The LL suffix makes the product 64 bits wide; as int it
        // would overflow.
        EXPECT_EQ(user["store"], 2LL * 1024 * 1024 * 1024 * 1024);
        EXPECT_GT(user["usedStore"].get<long long>(), 300LL * 1024 * 1024 * 1024);
        EXPECT_LT(user["usedStore"].get<long long>(), user["store"].get<long long>());
        EXPECT_FALSE(user["vipEndTime"].get<std::string>().empty());
        EXPECT_FALSE(user["svipEndTime"].get<std::string>().empty());
        EXPECT_FALSE(user["accessSign"].get<std::string>().empty());
        // An ordinary user, stored in the first run so that the second run can look for it.
        ASSERT_TRUE(server.createUser(kPhone, kPassword));
    }
    {
        // Same folder: the demo account is not made twice, and registered users stay.
        DevServer server(options);
        server.start();
        TestClient client(server);
        EXPECT_EQ(client.login(kDemoPhone, kDemoPassword).body["code"], 0);
        EXPECT_EQ(client.login(kPhone, kPassword).body["code"], 0);
        // False means that the phone is already taken, so the user was read back from the folder
        // and not just forgotten.
        EXPECT_FALSE(server.createUser(kPhone, "another"));
    }
    std::filesystem::remove_all(dir);
}

// Returns the bytes of a file unchanged, thanks to binary mode. A file that is empty or cannot be
// opened gives an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sends a password through each of the three ways used here to set one, namely register, reset and
// createUser, and adds both tokens of a login. Then it searches the raw bytes of the data folder
// for all five.
TEST(DevServerStorage, PasswordsAndTokensAreNotStoredInTheClear) {
    std::string stored;
    std::vector<std::string> secrets;
    {
        DevServerOptions options;
        options.printSmsCodes = false;
        DevServer server(options);
        server.start();
        TestClient client(server);
        ASSERT_EQ(client.sendSms(kPhone, 2).body["code"], 0);
        ASSERT_EQ(
            client.registerUser(kPhone, server.lastSmsCode(kPhone).value(), "Pw-Registered1").body["code"],
            0);
        ASSERT_EQ(client.sendSms(kPhone, 3).body["code"], 0);
        ASSERT_EQ(client.resetPassword(kPhone, server.lastSmsCode(kPhone).value(), "Pw-Reset-2").body["code"],
                  0);
        ASSERT_TRUE(server.createUser("13700000000", "Pw-Seeded-3"));
        const Answer login = client.login(kPhone, "Pw-Reset-2");
        ASSERT_EQ(login.body["code"], 0);
        secrets = {"Pw-Registered1", "Pw-Reset-2", "Pw-Seeded-3", login.body["data"]["token"],
                   login.body["data"]["refresh_token"]};
        for (const auto& entry : std::filesystem::directory_iterator(server.dataDir()))
            stored += readAll(entry.path()); // the database and its write-ahead log
        // The control for the search below: without it, a scan that read nothing would find no
        // secret and pass.
        ASSERT_NE(stored.find(kPhone), std::string::npos) << "the scan must see the database content";
    }
    // The failure message shows three characters, so a secret is not copied whole into the test
    // log.
    for (const std::string& secret : secrets)
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret.substr(0, 3);
}

TEST(DevServerSecrets, EverySecretHandedOutOrReceivedIsRecorded) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("zelvo-devserver-secrets-" + std::to_string(std::rand()) + ".txt");
    // A file left from an earlier run could already hold matching lines.
    std::filesystem::remove(file);
    const char* previous = std::getenv("ZELVO_TEST_SECRETS");
    // Copied at once, because a later setenv may change the storage that getenv points to. From
    // here on previous only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("ZELVO_TEST_SECRETS", file.c_str(), 1);
    std::vector<std::string> expected;
    {
        DevServerOptions options;
        options.printSmsCodes = false;
        DevServer server(options);
        ::setenv("ZELVO_TEST_SECRETS", saved.c_str(), 1);
        // The variable is needed only while the server is constructed and is put back straight
        // after. If it was not set before, it is removed again and not left defined.
        if (!previous)
            ::unsetenv("ZELVO_TEST_SECRETS");
        server.start();
        TestClient client(server);
        const Answer sms = client.sendSms(kPhone, 2);
        const std::string cookie = sms.header("Set-Cookie");
        const std::string code = server.lastSmsCode(kPhone).value();
        ASSERT_EQ(client.registerUser(kPhone, code, "Pw-Plain-11").body["code"], 0);
        // Sealed here and posted by hand, because client.login would make a seal of its own,
        // different on every call, and the test could not know which text to look for.
        const std::string sealed = sealPassword("Pw-Plain-11");
        const Answer login =
            client.post("/api/base/loginPc", {{"phone", kPhone}, {"password", sealed}, {"captcha", ""}});
        ASSERT_EQ(login.body["code"], 0);
        const Answer renewed = client.refresh(login.body["data"]["refresh_token"]);
        ASSERT_EQ(renewed.status, 200);
        expected = {cookie.substr(5, cookie.find(';') - 5),
                    code,
                    "Pw-Plain-11",
                    sealed,
                    login.body["data"]["token"],
                    login.body["data"]["refresh_token"],
                    renewed.body["token"],
                    renewed.body["refresh_token"]};
    }
    // Read after the block above has destroyed the server, so its writing is over.
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::filesystem::remove(file);
    // A secret must fill a whole line. Further lines and their order do not matter.
    for (const std::string& secret : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), secret), lines.end()) << secret.substr(0, 3);
}

} // namespace
} // namespace zelvo::dev::test
