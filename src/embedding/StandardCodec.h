#pragma once

#include "embedding/EncodableValue.h"
#include "embedding/MethodCall.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo::embedding {

using ByteBuffer = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The standard codec of every method channel. All multi-byte numbers are little-endian.
//
// Value:
//   tag (1 byte) followed by the payload of that tag
//   0x00 null      no payload
//   0x01 true      no payload
//   0x02 false     no payload
//   0x03 int32     4 bytes, two's complement
//   0x04 int64     8 bytes, two's complement
//   0x05 double    8 bytes, IEEE-754 binary64
//   0x06 string    u32 byte length, then that many bytes of UTF-8 (not NUL-terminated)
//   0x07 list      u32 element count, then that many values
//   0x08 map       u32 entry count, then per entry: key as u32 byte length + UTF-8 bytes (no tag),
//                  then the value. Keys are unique; the encoder writes them in ascending byte order.
//
// Method call:      a string value (the method name), then one value (the argument; null for none).
// Reply envelope:
//   success         0x00, then the result value
//   error           0x01, then a string value (code), a string value (message), and one value for
//                   the details (null when there are none)
//   not implemented an empty message (no bytes at all)
//
// A message must be consumed exactly: trailing bytes make it malformed.
//
// Decoding never trusts the input: every length and count is checked against the bytes that are
// left before anything is allocated, nesting deeper than kMaxDepth lists/maps is refused, and
// integers are assembled byte by byte (no unaligned loads). Strings are carried as bytes; the codec
// does not reject invalid UTF-8 (file names on Linux need not be UTF-8), receivers convert lossily.
class StandardCodec {
public:
    // Lists and maps nested deeper than this are refused by the decoder. The encoder writes null in
    // place of a container that deep rather than bytes the other side would refuse as a whole.
    static constexpr int kMaxDepth = 64;

    enum class Tag : std::uint8_t {
        Null = 0x00,
        True = 0x01,
        False = 0x02,
        Int32 = 0x03,
        Int64 = 0x04,
        Double = 0x05,
        String = 0x06,
        List = 0x07,
        Map = 0x08,
    };

    struct DecodeError {
        std::size_t offset = 0; // where in the message the problem was found
        std::string reason;     // plain English, for the debug output
    };

    template <typename T> struct Decoded {
        std::optional<T> value;
        DecodeError error; // meaningful only when value is empty
        explicit operator bool() const { return value.has_value(); }
    };

    static ByteBuffer encode(const EncodableValue& value);
    static Decoded<EncodableValue> decode(ByteView bytes);

    static ByteBuffer encodeMethodCall(const MethodCall& call);
    static Decoded<MethodCall> decodeMethodCall(ByteView bytes);

    static ByteBuffer encodeSuccessEnvelope(const EncodableValue& result);
    static ByteBuffer encodeErrorEnvelope(const std::string& code, const std::string& message,
                                          const std::optional<EncodableValue>& details = std::nullopt);
    // The "not implemented" reply: no bytes.
    static ByteBuffer encodeNotImplementedEnvelope() { return {}; }
};

} // namespace zelvo::embedding
