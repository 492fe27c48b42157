// The standard codec: every value type survives a round trip, the bytes are the documented ones,
// and no malformed message can crash the decoder or pass as a value.
#include "embedding/MethodReply.h"
#include "embedding/StandardCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zelvo::embedding;

namespace {

// Pins the wire format from both sides: tables of values go through encode and decode, and
// hand-written byte messages are fed to the decoder alone. Two parameterized suites take their
// cases from the tables below them, while single tests cover method calls, reply envelopes and the
// nesting limit. Small builders supply the input; this one takes ints, so literals such as 0xFE
// and 'a' can share one list, and narrows each to a byte. No state is shared, so the tests can run
// in any order.
ByteBuffer bytes(std::initializer_list<int> list) {
    ByteBuffer out;
    for (int b : list)
        out.push_back(std::uint8_t(b));
    return out;
}

// Wraps the int32 7 in the given number of one-element lists: nested(0) is the bare 7 and
// nested(2) is [[7]]. The number inside does not count towards the depth.
EncodableValue nested(int depth) {
    EncodableValue v(std::int32_t(7));
    for (int i = 0; i < depth; ++i)
        v = EncodableValue(EncodableList{v});
    return v;
}

// The type is stored beside the value because constructor overloads can pick another one
// unnoticed: in C++ a string literal converts to bool in preference to std::string when no closer
// constructor exists.
struct RoundTripCase {
    const char* name;
    EncodableValue value;
    EncodableValue::Type type;
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the namespace of
// RoundTripCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, DecodesToTheSameValueAndType) {
    const RoundTripCase& c = GetParam();
    ASSERT_EQ(c.value.type(), c.type) << "the test value itself was built with the wrong type";
    const ByteBuffer encoded = StandardCodec::encode(c.value);
    const auto decoded = StandardCodec::decode(encoded);
    // Has to be an ASSERT: the lines below dereference decoded.value, which holds nothing after an
    // error.
    ASSERT_TRUE(decoded) << decoded.error.reason;
    EXPECT_EQ(decoded.value->type(), c.type);
    // Equality of doubles cannot tell -0.0 from 0.0. For doubleNegativeZero it is the byte
    // comparison below that proves the sign survived.
    EXPECT_EQ(*decoded.value, c.value);
    // A value is its whole message: also the encoding of the decoded value is byte-identical.
    EXPECT_EQ(StandardCodec::encode(*decoded.value), encoded);
}

// Mixes one-byte and three-byte UTF-8 characters, so a length counted in characters gives a wrong
// result: 20 characters take 38 bytes. It also serves as a map key, because keys are written by a
// different rule than string values.
const std::string kChinese = "Zelvo云盘下载/新建 文件夹 (2)";
const std::string kEmoji = "\xF0\x9F\x90\xA2 turtle";

// The cases sit on edges: 2147483648 is one above the int32 maximum, 70000 bytes do not fit a
// 16-bit length, and "a\0b" is built with an explicit length because the string would otherwise
// end at the NUL. The lambda turns each name into part of the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, CodecRoundTrip,
    ::testing::Values(
        RoundTripCase{"null", EncodableValue(), EncodableValue::Type::Null},
        RoundTripCase{"true", EncodableValue(true), EncodableValue::Type::Bool},
        RoundTripCase{"false", EncodableValue(false), EncodableValue::Type::Bool},
        RoundTripCase{"int32Zero", EncodableValue(std::int32_t(0)), EncodableValue::Type::Int32},
        RoundTripCase{"int32Min", EncodableValue(std::numeric_limits<std::int32_t>::min()),
                      EncodableValue::Type::Int32},
        RoundTripCase{"int32Max", EncodableValue(std::numeric_limits<std::int32_t>::max()),
                      EncodableValue::Type::Int32},
        RoundTripCase{"int32MinusOne", EncodableValue(std::int32_t(-1)), EncodableValue::Type::Int32},
        // Values that fit 32 bits but were sent as 64-bit stay 64-bit.
        RoundTripCase{"int64Small", EncodableValue(std::int64_t(5)), EncodableValue::Type::Int64},
        RoundTripCase{"int64JustAboveInt32", EncodableValue(std::int64_t(2147483648LL)),
                      EncodableValue::Type::Int64},
        RoundTripCase{"int64JustBelowInt32", EncodableValue(std::int64_t(-2147483649LL)),
                      EncodableValue::Type::Int64},
        RoundTripCase{"int64Min", EncodableValue(std::numeric_limits<std::int64_t>::min()),
                      EncodableValue::Type::Int64},
        RoundTripCase{"int64Max", EncodableValue(std::numeric_limits<std::int64_t>::max()),
                      EncodableValue::Type::Int64},
        RoundTripCase{"qint64", EncodableValue(static_cast<long long>(1) << 40), EncodableValue::Type::Int64},
        RoundTripCase{"doubleFraction", EncodableValue(3.25), EncodableValue::Type::Double},
        RoundTripCase{"doubleNegativeZero", EncodableValue(-0.0), EncodableValue::Type::Double},
        RoundTripCase{"doubleInfinity", EncodableValue(std::numeric_limits<double>::infinity()),
                      EncodableValue::Type::Double},
        RoundTripCase{"doubleTiny", EncodableValue(std::numeric_limits<double>::denorm_min()),
                      EncodableValue::Type::Double},
        RoundTripCase{"stringEmpty", EncodableValue(""), EncodableValue::Type::String},
        RoundTripCase{"stringAscii", EncodableValue("getDownloadInfo"), EncodableValue::Type::String},
        RoundTripCase{"stringChinese", EncodableValue(kChinese), EncodableValue::Type::String},
        RoundTripCase{"stringFourByteUtf8", EncodableValue(kEmoji), EncodableValue::Type::String},
        RoundTripCase{"stringEmbeddedNul", EncodableValue(std::string("a\0b", 3)),
                      EncodableValue::Type::String},
        RoundTripCase{"stringLong", EncodableValue(std::string(70000, 'x')), EncodableValue::Type::String},
        RoundTripCase{"listEmpty", EncodableValue(EncodableList{}), EncodableValue::Type::List},
        RoundTripCase{"listMixed",
                      EncodableValue(EncodableList{
                          EncodableValue(), EncodableValue(true), EncodableValue(std::int32_t(1)),
                          EncodableValue(std::int64_t(1)), EncodableValue(1.0), EncodableValue("1")}),
                      EncodableValue::Type::List},
        RoundTripCase{"mapEmpty", EncodableValue(EncodableMap{}), EncodableValue::Type::Map},
        RoundTripCase{"mapNested",
                      EncodableValue(EncodableMap{
                          {"gid", EncodableValue("2089b05ecca3d829")},
                          {"uris", EncodableValue(EncodableList{EncodableValue(EncodableMap{
                                       {"uri", EncodableValue("http://127.0.0.1/a")},
                                       {"status", EncodableValue(std::int32_t(0))}})})},
                          {"announceList", EncodableValue(EncodableList{EncodableValue(EncodableList{
                                               EncodableValue("udp://a"), EncodableValue("udp://b")})})},
                          {"", EncodableValue()},
                          {kChinese, EncodableValue(std::int64_t(-1))}}),
                      EncodableValue::Type::Map},
        RoundTripCase{"deepestAllowed", nested(StandardCodec::kMaxDepth), EncodableValue::Type::List}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Kept out of the round-trip table because NaN compares unequal to itself, so the equality check
// there could not be relied on.
TEST(Codec, NaNSurvivesBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto decoded = StandardCodec::decode(StandardCodec::encode(EncodableValue(nan)));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded.value->isDouble());
    const double back = *decoded.value->getIf<double>();
    EXPECT_TRUE(std::isnan(back));
    // isnan accepts any NaN; comparing the memory also covers the sign and the payload bits.
    EXPECT_EQ(std::memcmp(&back, &nan, sizeof nan), 0);
}

// The byte format is what the header documents; a change here breaks every peer.
TEST(Codec, WritesTheDocumentedBytes) {
    // Null, true and false are a tag alone, with no payload.
    EXPECT_EQ(StandardCodec::encode(EncodableValue()), bytes({0x00}));
    EXPECT_EQ(StandardCodec::encode(EncodableValue(true)), bytes({0x01}));
    EXPECT_EQ(StandardCodec::encode(EncodableValue(false)), bytes({0x02}));
    // Integers are two's complement with the lowest byte first: -2 is 0xFFFFFFFE, so FE comes
    // right after the tag.
    EXPECT_EQ(StandardCodec::encode(EncodableValue(std::int32_t(-2))), bytes({0x03, 0xFE, 0xFF, 0xFF, 0xFF}));
    // All eight bytes differ, so any swapped pair shows up.
    EXPECT_EQ(StandardCodec::encode(EncodableValue(std::int64_t(0x0102030405060708))),
              bytes({0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    // 1.0 is 0x3FF0000000000000, which puts F0 3F last. The eight bytes follow the tag directly,
    // with no alignment padding.
    EXPECT_EQ(StandardCodec::encode(EncodableValue(1.0)), bytes({0x05, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // The length is a four-byte count of UTF-8 bytes, not characters: this single character has
    // length 3.
    EXPECT_EQ(StandardCodec::encode(EncodableValue("盘")), bytes({0x06, 3, 0, 0, 0, 0xE7, 0x9B, 0x98}));
    // A list stores its element count, then each element with its own tag.
    EXPECT_EQ(StandardCodec::encode(EncodableValue(EncodableList{EncodableValue(true)})),
              bytes({0x07, 1, 0, 0, 0, 0x01}));
    // Keys in ascending order, without a tag.
    EXPECT_EQ(StandardCodec::encode(
                  EncodableValue(EncodableMap{{"b", EncodableValue()}, {"a", EncodableValue(true)}})),
              bytes({0x08, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0x01, 1, 0, 0, 0, 'b', 0x00}));

    // A call is two values in a row, the name and the argument, with nothing around them. A null
    // argument is still written, as the final 0x00.
    EXPECT_EQ(StandardCodec::encodeMethodCall(MethodCall("run", EncodableValue())),
              bytes({0x06, 3, 0, 0, 0, 'r', 'u', 'n', 0x00}));
    // The leading 0x00 marks success and is not the null tag; the tagged value starts at the
    // second byte.
    EXPECT_EQ(StandardCodec::encodeSuccessEnvelope(EncodableValue(std::int32_t(1))),
              bytes({0x00, 0x03, 1, 0, 0, 0}));
    // After the error marker come code, message and details, each as a tagged value. Details that
    // are not given are written as null, so there are three values here too.
    EXPECT_EQ(StandardCodec::encodeErrorEnvelope("E", "m"),
              bytes({0x01, 0x06, 1, 0, 0, 0, 'E', 0x06, 1, 0, 0, 0, 'm', 0x00}));
    // Zero bytes are unambiguous, because a success always carries a value: even a null result
    // takes two bytes, marker and tag.
    EXPECT_TRUE(StandardCodec::encodeNotImplementedEnvelope().empty());
}

TEST(Codec, MethodCallRoundTrip) {
    const MethodCall call("openFolder",
                          EncodableValue(EncodableMap{{"folder_path", EncodableValue(kChinese)}}));
    const auto decoded = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
    ASSERT_TRUE(decoded) << decoded.error.reason;
    EXPECT_EQ(*decoded.value, call);
    EXPECT_EQ(decoded.value->argument("folder_path")->getIf<std::string>() != nullptr, true);
}

// Covers an error with and without details, an empty message, and a success without an explicit
// value. The not-implemented reply must come back as itself and not as the malformed-reply error.
TEST(Codec, RepliesRoundTrip) {
    const MethodReply replies[] = {
        MethodReply::success(EncodableValue(EncodableList{EncodableValue("a")})),
        MethodReply::success(),
        MethodReply::error("NO_SESSION", "No active session"),
        MethodReply::error("X", "", EncodableValue(EncodableMap{{"k", EncodableValue(std::int32_t(1))}})),
        MethodReply::notImplemented(),
    };
    for (const MethodReply& reply : replies)
        EXPECT_EQ(MethodReply::fromEnvelope(reply.toEnvelope()), reply);
}

// Deeper than the limit: the encoder writes null for the container that would cross it.
TEST(Codec, EncoderCutsNestingAtTheLimit) {
    // One list too many goes in. With a limit of 2, [[[7]]] would be written as [[null]]: the
    // innermost list is replaced together with the 7 in it, and the result is within what the
    // decoder accepts.
    const auto decoded = StandardCodec::decode(StandardCodec::encode(nested(StandardCodec::kMaxDepth + 1)));
    ASSERT_TRUE(decoded) << decoded.error.reason;
    // Points into decoded, which therefore has to outlive the walk.
    const EncodableValue* v = &*decoded.value;
    int depth = 0;
    while (const auto* list = v->getIf<EncodableList>()) {
        // Checked before front(), which is undefined on an empty list.
        ASSERT_EQ(list->size(), 1u);
        v = &list->front();
        ++depth;
    }
    EXPECT_EQ(depth, StandardCodec::kMaxDepth);
    EXPECT_TRUE(v->isNull());
}

// reasonContains is only a fragment of the expected error text, so the rest of the wording can
// change without touching the table.
struct MalformedCase {
    const char* name;
    ByteBuffer message;
    const char* reasonContains;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the bytes by hand because the encoder cuts nesting at the limit and cannot produce such a
// message. Each level adds five bytes, the list tag and a count of 1, and a null closes the
// innermost: deepLists(2) is 11 bytes long.
ByteBuffer deepLists(int depth) {
    ByteBuffer out;
    for (int i = 0; i < depth; ++i)
        out.insert(out.end(), {0x07, 1, 0, 0, 0});
    out.push_back(0x00);
    return out;
}

class CodecMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CodecMalformed, IsAnErrorNotAValue) {
    const MalformedCase& c = GetParam();
    const auto decoded = StandardCodec::decode(c.message);
    // The failure text may dereference decoded.value, since it is evaluated only when decoding did
    // produce a value.
    ASSERT_FALSE(decoded) << "decoded to " << decoded.value->toDebugString();
    // Checking the reason proves that the intended rule refused the message, and not some earlier
    // one.
    EXPECT_NE(decoded.error.reason.find(c.reasonContains), std::string::npos) << decoded.error.reason;
    // The offset may equal the size, the position just past the last byte, where a truncated
    // message runs out.
    EXPECT_LE(decoded.error.offset, c.message.size());
}

// "exceeds" means a length or count is refused against the bytes left, before its contents are
// read: a string of 5 with 2 bytes left, or a list of 0x7FFFFFFF elements with one.
// listMissingElement passes that check, as 2 elements could fit in 5 bytes, and fails only when
// the second one is read. nestedVeryDeep is 500001 bytes and must stop at the depth limit, not
// follow every level down.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecMalformed,
    ::testing::Values(
        MalformedCase{"empty", {}, "end of message"},
        MalformedCase{"unknownTag", bytes({0x09}), "unknown type tag 9"},
        MalformedCase{"tagFF", bytes({0xFF}), "unknown type tag 255"},
        MalformedCase{"truncatedInt32", bytes({0x03, 1, 2}), "end of message"},
        MalformedCase{"truncatedInt64", bytes({0x04, 1, 2, 3, 4, 5, 6, 7}), "end of message"},
        MalformedCase{"truncatedDouble", bytes({0x05, 0}), "end of message"},
        MalformedCase{"truncatedStringLength", bytes({0x06, 1, 0}), "end of message"},
        MalformedCase{"stringLongerThanMessage", bytes({0x06, 5, 0, 0, 0, 'a', 'b'}), "exceeds"},
        MalformedCase{"hugeStringLength", bytes({0x06, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), "exceeds"},
        MalformedCase{"hugeListCount", bytes({0x07, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), "exceeds"},
        MalformedCase{"hugeMapCount", bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF}), "exceeds"},
        MalformedCase{"listMissingElement", bytes({0x07, 2, 0, 0, 0, 0x03, 1, 0, 0, 0}), "end of message"},
        MalformedCase{"mapKeyTruncated", bytes({0x08, 1, 0, 0, 0, 9, 0, 0, 0, 'k'}), "exceeds"},
        MalformedCase{"mapValueMissing", bytes({0x08, 1, 0, 0, 0, 1, 0, 0, 0, 'k'}), "end of message"},
        MalformedCase{"mapDuplicateKey",
                      bytes({0x08, 2, 0, 0, 0, 1, 0, 0, 0, 'k', 0x00, 1, 0, 0, 0, 'k', 0x01}), "duplicate"},
        MalformedCase{"badTagInsideList", bytes({0x07, 1, 0, 0, 0, 0x42}), "unknown type tag"},
        MalformedCase{"trailingBytes", bytes({0x00, 0x00}), "trailing"},
        MalformedCase{"nestedOneTooDeep", deepLists(StandardCodec::kMaxDepth + 1), "nesting deeper"},
        MalformedCase{"nestedVeryDeep", deepLists(100000), "nesting deeper"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Counterpart of nestedOneTooDeep: the limit itself is still allowed, and the null inside the last
// list does not count as a level.
TEST(Codec, DeepestAllowedNestingDecodes) {
    EXPECT_TRUE(StandardCodec::decode(deepLists(StandardCodec::kMaxDepth)));
}

// A valid call is a string followed by exactly one value. The second case consists of two
// well-formed values, an int32 and a null, and is refused only for the type of its name.
TEST(Codec, MalformedMethodCallsAreRefused) {
    const ByteBuffer cases[] = {
        {},                                                   // nothing
        bytes({0x03, 1, 0, 0, 0, 0x00}),                      // name is not a string
        bytes({0x06, 3, 0, 0, 0, 'r', 'u', 'n'}),             // no argument value
        bytes({0x06, 3, 0, 0, 0, 'r', 'u', 'n', 0x00, 0x00}), // trailing bytes
        bytes({0x06, 9, 0, 0, 0, 'r', 'u', 'n', 0x00}),       // name longer than the message
    };
    for (const ByteBuffer& message : cases)
        EXPECT_FALSE(StandardCodec::decodeMethodCall(message)) << ::testing::PrintToString(message);
}

// fromEnvelope has no separate failure result: bytes it cannot read become an error reply with a
// reserved code, so callers handle a single type. The last case has the right number of values and
// fails only because its code is null.
TEST(Codec, MalformedRepliesBecomeAnErrorReply) {
    const ByteBuffer cases[] = {
        bytes({0x02}),                               // unknown marker
        bytes({0x00}),                               // success without a value
        bytes({0x00, 0x00, 0x00}),                   // trailing bytes
        bytes({0x01, 0x06, 1, 0, 0, 0, 'E'}),        // error without message and details
        bytes({0x01, 0x00, 0x06, 0, 0, 0, 0, 0x00}), // code is not a string
    };
    for (const ByteBuffer& message : cases) {
        const MethodReply reply = MethodReply::fromEnvelope(message);
        EXPECT_TRUE(reply.isError()) << ::testing::PrintToString(message);
        // isError alone would also accept an error read from the envelope; the code shows that the
        // envelope itself was rejected.
        EXPECT_EQ(reply.errorCode(), MethodReply::kMalformedReplyCode);
    }
}

} // namespace
