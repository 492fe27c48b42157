/*
 * Checks how a reply body turns into an ApiResult and how a failed call does. Two parameter tables
 * drive the tests: an EnvelopeCase row feeds raw bytes to toResult and expects either a result or
 * an exception of a given type, and a FailureCase row feeds one exception to both failure families
 * and compares the fixed texts. The small helpers before the second table build the exceptions its
 * rows hold. No request is sent here.
 */
#include "net/ApiResult.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using namespace zelvo;

namespace {

// TypeError stands for text that is valid JSON with a field or body of the wrong type, ParseError
// for text that is not JSON at all.
enum class Outcome { Result, TypeError, ParseError };

struct EnvelopeCase {
    const char* name;
    const char* body;
    Outcome outcome;
    // The defaults from here on serve the throwing rows, which leave the test before these fields
    // are compared. Every Result row spells out its code and message.
    qint64 code = -1;
    const char* message = "";
    // nullopt means the result must carry no data, which is also the expectation when the body has
    // "data":null.
    std::optional<const char*> data = std::nullopt; // expected data as JSON text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EnvelopeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, UnpacksByTheEnvelopeRules) {
    const EnvelopeCase& c = GetParam();
    // The constructor reads up to the terminating zero, so a row cannot hold a body with an
    // embedded zero byte.
    const QByteArray body(c.body);
    switch (c.outcome) {
    case Outcome::TypeError:
        EXPECT_THROW(toResult(body), EnvelopeTypeError);
        return;
    case Outcome::ParseError:
        EXPECT_THROW(toResult(body), nlohmann::json::parse_error);
        return;
    case Outcome::Result:
        break;
    }
    const ApiResult result = toResult(body);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, QString::fromUtf8(c.message));
    // This must be an ASSERT: the block below dereferences result.data, which is undefined when
    // only the row has data.
    ASSERT_EQ(result.data.has_value(), c.data.has_value());
    if (c.data) {
        // Compared as text so that key order counts too.
        EXPECT_EQ(result.data->dump(), nlohmann::ordered_json::parse(*c.data).dump());
    }
}

// Absent and null fields are equal: {} and the all-null object both give -1, an empty message and
// no data. The code must be an integer that fits qint64, so 9223372036854775807 passes, while
// 18446744073709551615 and even 0.0 are type errors. The lambda turns name into the test name, so
// names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"SuccessWithNullData", R"({"code":0,"msg":"操作成功","data":null})", Outcome::Result, 0,
                     "操作成功"},
        EnvelopeCase{"OnlyMessage", R"({"msg":"只有消息"})", Outcome::Result, -1, "只有消息"},
        EnvelopeCase{"EmptyObject", R"({})", Outcome::Result, -1, ""},
        EnvelopeCase{"NullsCountAsAbsent", R"({"code":null,"msg":null,"data":null,"error":null})",
                     Outcome::Result, -1, ""},
        EnvelopeCase{"DataObjectKeepsKeyOrder",
                     R"({"code":0,"msg":"ok","data":{"z":1,"a":[1,2],"m":{"x":null}}})", Outcome::Result, 0,
                     "ok", R"({"z":1,"a":[1,2],"m":{"x":null}})"},
        EnvelopeCase{"FailureCodeWithError", R"({"code":10006,"msg":"手机号或密码错误","error":"diag"})",
                     Outcome::Result, 10006, "手机号或密码错误"},
        EnvelopeCase{"LargestSignedCode", R"({"code":9223372036854775807})", Outcome::Result,
                     9223372036854775807LL, ""},
        EnvelopeCase{"NegativeCode", R"({"code":-5,"msg":"x"})", Outcome::Result, -5, "x"},
        EnvelopeCase{"DataAsArray", R"({"code":0,"msg":"ok","data":[1,2]})", Outcome::TypeError},
        EnvelopeCase{"DataAsString", R"({"code":0,"data":"x"})", Outcome::TypeError},
        EnvelopeCase{"CodeAsString", R"({"code":"0","msg":"ok"})", Outcome::TypeError},
        EnvelopeCase{"CodeAsDouble", R"({"code":0.0})", Outcome::TypeError},
        EnvelopeCase{"CodeBeyondInt64", R"({"code":18446744073709551615})", Outcome::TypeError},
        EnvelopeCase{"MessageAsNumber", R"({"code":0,"msg":5})", Outcome::TypeError},
        EnvelopeCase{"ErrorAsObject", R"({"code":0,"error":{"a":1}})", Outcome::TypeError},
        EnvelopeCase{"BodyIsArray", R"([{"code":0}])", Outcome::TypeError},
        EnvelopeCase{"BodyIsString", R"("ok")", Outcome::TypeError},
        EnvelopeCase{"PlainText", "Internal Server Error", Outcome::ParseError},
        EnvelopeCase{"EmptyBody", "", Outcome::ParseError},
        EnvelopeCase{"CutOffJson", R"({"code":0,"msg":"o)", Outcome::ParseError}),
    [](const auto& info) { return std::string(info.param.name); });

// One error with the message expected from each family, account for the first and plain for the
// second.
struct FailureCase {
    const char* name;
    std::exception_ptr error;
    const char* account;
    const char* plain;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureResultTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureResultTest, GivesTheFamilysFixedText) {
    const FailureCase& c = GetParam();
    const ApiResult account = accountFailureResult(c.error);
    const ApiResult plain = plainFailureResult(c.error);
    EXPECT_EQ(account.code, -1);
    EXPECT_EQ(plain.code, -1);
    EXPECT_EQ(account.message, QString::fromUtf8(c.account));
    EXPECT_EQ(plain.message, QString::fromUtf8(c.plain));
    EXPECT_FALSE(account.data.has_value());
    // failureResult must pick the same text as the function for that family, so the two ways in
    // cannot drift apart.
    EXPECT_EQ(failureResult(FailureFamily::Account, c.error).message, account.message);
    EXPECT_EQ(failureResult(FailureFamily::Plain, c.error).message, plain.message);
}

// Status 0 means that no response arrived, as in the timeout rows. Otherwise the response body has
// its own code 500 and message, and the expected -1 and fixed text show that neither reaches the
// caller.
std::exception_ptr transport(TransportError::Kind kind, int status = 0) {
    std::optional<HttpResponse> response;
    if (status != 0) {
        response = HttpResponse{};
        response->status = status;
        response->body = R"({"code":500,"msg":"服务器繁忙"})";
    }
    return std::make_exception_ptr(TransportError(kind, {}, response));
}

// Gets a genuine parse_error by parsing bad text, because that exception type has no public
// constructor.
std::exception_ptr parseError() {
    try {
        // GCC warns about a discarded result even through a cast to void.
        [[maybe_unused]] const auto parsed = nlohmann::json::parse("not json");
    } catch (...) {
        // The returned pointer keeps the exception alive after the catch block ends.
        return std::current_exception();
    }
    return {};
}

// The account family tells transport errors apart from all other errors, whereas the plain family
// has one text for both. The HTTP status makes no difference, the runtime_error's own text must
// not show through, and the thrown int covers exceptions that do not derive from std::exception.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureResultTest,
    ::testing::Values(
        FailureCase{"HttpStatus500", transport(TransportError::Kind::HttpStatus, 500), "网络请求失败",
                    "请求错误"},
        FailureCase{"HttpStatus401", transport(TransportError::Kind::HttpStatus, 401), "网络请求失败",
                    "请求错误"},
        FailureCase{"ReceiveTimeout", transport(TransportError::Kind::ReceiveTimeout), "网络请求失败",
                    "请求错误"},
        FailureCase{"ConnectTimeout", transport(TransportError::Kind::ConnectTimeout), "网络请求失败",
                    "请求错误"},
        FailureCase{"ConnectionError", transport(TransportError::Kind::Connection), "网络请求失败",
                    "请求错误"},
        FailureCase{"Cancelled", transport(TransportError::Kind::Cancelled), "网络请求失败", "请求错误"},
        FailureCase{"EnvelopeTypeError", std::make_exception_ptr(EnvelopeTypeError("data")), "请求错误",
                    "请求错误"},
        FailureCase{"ParseError", parseError(), "请求错误", "请求错误"},
        FailureCase{"OtherException", std::make_exception_ptr(std::runtime_error("加密失败：x")), "请求错误",
                    "请求错误"},
        FailureCase{"NonStdException", std::make_exception_ptr(42), "请求错误", "请求错误"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
