/*
 * Checks what LoggingInterceptor makes of a body before it is printed. The table covers redact(),
 * which masks secret values in parsed JSON, and the tests after it cover describeBody(), which
 * turns raw bytes and a content type into the text for the log. Bodies that cannot be masked field
 * by field, or are too large, are shown only as a byte count.
 */
#include "net/LoggingInterceptor.h"

#include <gtest/gtest.h>

using namespace zelvo;
using nlohmann::ordered_json;

namespace {

struct RedactCase {
    const char* name;
    const char* input;
    // Decides how a top-level code is read. A number there is the envelope status in an answer and
    // stays visible, but in a request it may be an SMS code and is masked.
    bool isAnswer;
    const char* expected;
};

void PrintTo(const RedactCase& c, std::ostream* os) {
    *os << c.name;
}

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

// Both sides are ordered JSON dumped to text, so the untouched fields must keep their values and
// their order.
TEST_P(RedactTest, HidesSecretsAndKeepsTheRest) {
    const RedactCase& c = GetParam();
    EXPECT_EQ(LoggingInterceptor::redact(ordered_json::parse(c.input), c.isAnswer).dump(),
              ordered_json::parse(c.expected).dump());
}

// In answers a code is still masked when it is nested or is a string. An empty captcha becomes ***
// too, so the log does not tell that it was empty. A URL keeps its path and loses its query:
// b.bin?X-Amz-Signature=abc&e=1 becomes b.bin?***, while a URL without a query is unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RedactTest,
    ::testing::Values(
        RedactCase{"SignInBody", R"({"phone":"13800138000","password":"sealed==","captcha":""})", false,
                   R"({"phone":"13800138000","password":"***","captcha":"***"})"},
        RedactCase{"RegisterBodyHidesSmsCode",
                   R"({"phone":"13800138000","code":"123456","password":"abc123","action":2})", false,
                   R"({"phone":"13800138000","code":"***","password":"***","action":2})"},
        RedactCase{"NumericCodeInRequestHidden", R"({"code":123456})", false, R"({"code":"***"})"},
        RedactCase{"RefreshBody", R"({"refresh_token":"r1"})", false, R"({"refresh_token":"***"})"},
        RedactCase{
            "AnswerKeepsEnvelopeCode",
            R"({"code":0,"msg":"登录成功","data":{"token":"a","refresh_token":"r","user":{"nickname":"n","accessSign":"s1","accessSign2":"s2"}}})",
            true,
            R"({"code":0,"msg":"登录成功","data":{"token":"***","refresh_token":"***","user":{"nickname":"n","accessSign":"***","accessSign2":"***"}}})"},
        RedactCase{"RefreshAnswerTopLevelTokens", R"({"code":0,"msg":"ok","token":"a","refresh_token":"r"})",
                   true, R"({"code":0,"msg":"ok","token":"***","refresh_token":"***"})"},
        RedactCase{"AnswerNestedCodeHidden", R"({"code":0,"data":{"code":"654321","extractCode":"ab12"}})",
                   true, R"({"code":0,"data":{"code":"***","extractCode":"***"}})"},
        RedactCase{"AnswerStringCodeHidden", R"({"code":"x"})", true, R"({"code":"***"})"},
        RedactCase{"KeysCompareWithoutCase", R"({"Authorization":"Bearer t","X-Token":"t","Cookie":"a=b"})",
                   false, R"({"Authorization":"***","X-Token":"***","Cookie":"***"})"},
        RedactCase{"ArraysOfObjects", R"({"list":[{"id":"1","sharePass":"p"},{"id":"2","name":"a.txt"}]})",
                   true, R"({"list":[{"id":"1","sharePass":"***"},{"id":"2","name":"a.txt"}]})"},
        RedactCase{
            "UrlQueryHidden",
            R"({"data":{"url":"https://cdn.example.com/a/b.bin?X-Amz-Signature=abc&e=1","plain":"https://x/y"}})",
            true, R"({"data":{"url":"https://cdn.example.com/a/b.bin?***","plain":"https://x/y"}})"},
        RedactCase{"NothingSecret", R"({"folderId":"-1","page":1,"size":50})", false,
                   R"({"folderId":"-1","page":1,"size":50})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value is replaced whole, percent escapes included, and the other fields stay as they were
// sent.
TEST(LoggingBodyTest, FormFieldsAreRedactedByName) {
    const QString shown = LoggingInterceptor::describeBody("fileName=enc.bin&uploadId=u1&password=p%40ss",
                                                           "application/x-www-form-urlencoded", false);
    EXPECT_EQ(shown, QStringLiteral("fileName=enc.bin&uploadId=u1&password=***"));
}

// The first body looks like a form, but as text/plain it is not split into fields, so only its 16
// bytes are reported. The 8 bytes of the second include its two quotes.
TEST(LoggingBodyTest, NonJsonBodiesShowOnlyTheirSize) {
    EXPECT_EQ(LoggingInterceptor::describeBody("token=abc secret", "text/plain", true),
              QStringLiteral("<16 bytes>"));
    // A bare JSON string could be a token itself.
    EXPECT_EQ(LoggingInterceptor::describeBody(R"("abcdef")", "application/json", true),
              QStringLiteral("<8 bytes>"));
    // An empty body gives empty text and not "<0 bytes>".
    EXPECT_EQ(LoggingInterceptor::describeBody("", "application/json", false), QString());
}

TEST(LoggingBodyTest, LongBodiesAreCut) {
    ordered_json big = ordered_json::object();
    big["names"] = std::string(5000, 'a');
    const QString shown = LoggingInterceptor::describeBody(QByteArray::fromStdString(big.dump()), "", true);
    // The extra character is the ellipsis that marks the cut.
    EXPECT_EQ(shown.size(), LoggingInterceptor::kMaxBodyChars + 1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
}

TEST(LoggingBodyTest, VeryLargeBodiesAreShownBySizeOnly) {
    ordered_json big = ordered_json::object();
    big["password"] = "must-not-show";
    // The filler alone reaches the limit, and the keys and password push the body past it. The
    // size is then shown in place of any content, masked or not.
    big["names"] = std::string(LoggingInterceptor::kMaxDescribedBodyBytes, 'a');
    const QByteArray body = QByteArray::fromStdString(big.dump());
    EXPECT_EQ(LoggingInterceptor::describeBody(body, "application/json", true),
              QStringLiteral("<%1 bytes>").arg(body.size()));
}

} // namespace
