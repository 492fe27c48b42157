/*
 * Turns values, method calls and reply envelopes into bytes and back. A Writer appends to the
 * caller's buffer and a Reader walks a byte view with one position and one recorded error; both
 * recurse through lists and maps and count the depth. The public functions chain these pieces: the
 * encoders write values one after another, and the decoders join the reads with && so that the
 * first failure stops the rest, with end() last to refuse leftover bytes. Writer and Reader must
 * change together, since each mirrors the other's layout.
 */
#include "embedding/StandardCodec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace zelvo::embedding {

namespace {

using Tag = StandardCodec::Tag;

class Writer {
public:
    explicit Writer(ByteBuffer& out) : m_out(out) {}

    void byte(std::uint8_t b) { m_out.push_back(b); }

    // Shifting instead of copying memory gives the same bytes on any host: the 32-bit value
    // 0x01020304 goes out as 04 03 02 01.
    template <typename U> void little(U value) {
        for (std::size_t i = 0; i < sizeof(U); ++i)
            m_out.push_back(std::uint8_t(value >> (8 * i)));
    }

    void size(std::size_t n) {
        // Nothing we send comes near 4 GiB; a larger container cannot be described, so it is cut
        // rather than producing bytes that lie about their length.
        little(std::uint32_t(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max())));
    }

    void bytes(const std::string& s) {
        size(s.size());
        const std::size_t n = std::min<std::size_t>(s.size(), std::numeric_limits<std::uint32_t>::max());
        m_out.insert(m_out.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
    }

    // depth is the number of containers around this value. A list holding the int32 5 becomes 07,
    // the count 01 00 00 00, then 03 05 00 00 00.
    void value(const EncodableValue& value, int depth) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    byte(std::uint8_t(Tag::Null));
                } else if constexpr (std::is_same_v<T, bool>) {
                    byte(std::uint8_t(v ? Tag::True : Tag::False));
                } else if constexpr (std::is_same_v<T, std::int32_t>) {
                    byte(std::uint8_t(Tag::Int32));
                    little(std::uint32_t(v));
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    byte(std::uint8_t(Tag::Int64));
                    little(std::uint64_t(v));
                } else if constexpr (std::is_same_v<T, double>) {
                    byte(std::uint8_t(Tag::Double));
                    little(std::bit_cast<std::uint64_t>(v));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    byte(std::uint8_t(Tag::String));
                    bytes(v);
                } else if constexpr (std::is_same_v<T, EncodableList>) {
                    // With kMaxDepth at 64, containers at depths 0 to 63 are written and one at
                    // depth 64 becomes null; a number or string at depth 64 still goes out, as the
                    // reader applies the limit to containers only.
                    if (depth >= StandardCodec::kMaxDepth) {
                        // Deeper than any reader accepts: send null in its place.
                        byte(std::uint8_t(Tag::Null));
                        return;
                    }
                    byte(std::uint8_t(Tag::List));
                    size(v.size());
                    for (const auto& item : v)
                        this->value(item, depth + 1);
                } else {
                    if (depth >= StandardCodec::kMaxDepth) {
                        byte(std::uint8_t(Tag::Null));
                        return;
                    }
                    byte(std::uint8_t(Tag::Map));
                    size(v.size());
                    for (const auto& [key, item] : v) {
                        // Keys carry no tag: a map from "a" to true is 08, 01 00 00 00, then 01 00
                        // 00 00 61 for the key and 01 for the value.
                        bytes(key);
                        this->value(item, depth + 1);
                    }
                }
            },
            value.variant());
    }

private:
    ByteBuffer& m_out;
};

// m_pos never passes the end of the view, which keeps the subtraction in remaining() from
// wrapping; every read checks remaining() before it advances.
class Reader {
public:
    explicit Reader(ByteView bytes) : m_bytes(bytes) {}

    bool failed() const { return m_failed; }
    const StandardCodec::DecodeError& error() const { return m_error; }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    bool atEnd() const { return m_pos == m_bytes.size(); }

    // Keeps the first failure only and records m_pos as its offset, so callers that want to point
    // at the start of an item rewind m_pos first. It returns false so that a read can end with
    // return fail(...).
    bool fail(std::string reason) {
        if (!m_failed) {
            m_failed = true;
            m_error = {m_pos, std::move(reason)};
        }
        return false;
    }

    bool byte(std::uint8_t& out) {
        if (remaining() < 1)
            return fail("unexpected end of message");
        out = m_bytes[m_pos++];
        return true;
    }

    template <typename U> bool little(U& out) {
        if (remaining() < sizeof(U))
            return fail("unexpected end of message");
        U value = 0;
        // The cast to U comes before the shift because a 64-bit value needs shifts up to 56, too
        // many for an int.
        for (std::size_t i = 0; i < sizeof(U); ++i)
            value |= U(m_bytes[m_pos + i]) << (8 * i);
        m_pos += sizeof(U);
        out = value;
        return true;
    }

    // A count of items that each take at least minItemSize bytes: refused when the message cannot
    // hold that many, so a forged count never drives an allocation.
    bool count(std::size_t minItemSize, std::size_t& out) {
        std::uint32_t n = 0;
        if (!little(n))
            return false;
        // The product is taken in 64 bits because a 32-bit count times the item size could wrap. A
        // map that claims 3 entries needs 15 bytes after the count; with 14 left it is refused.
        if (std::uint64_t(n) * minItemSize > remaining())
            return fail("length " + std::to_string(n) + " exceeds the message");
        out = n;
        return true;
    }

    bool bytes(std::string& out) {
        std::size_t n = 0;
        if (!count(1, n))
            return false;
        out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
        m_pos += n;
        return true;
    }

    bool value(EncodableValue& out, int depth) {
        const std::size_t start = m_pos;
        std::uint8_t tag = 0;
        if (!byte(tag))
            return false;
        // Known tags all return inside their case, so only an unknown byte gets past the switch; a
        // new case must return too.
        switch (Tag(tag)) {
        case Tag::Null:
            out = EncodableValue();
            return true;
        case Tag::True:
            out = EncodableValue(true);
            return true;
        case Tag::False:
            out = EncodableValue(false);
            return true;
        case Tag::Int32: {
            std::uint32_t v = 0;
            if (!little(v))
                return false;
            out = EncodableValue(std::int32_t(v));
            return true;
        }
        case Tag::Int64: {
            std::uint64_t v = 0;
            if (!little(v))
                return false;
            out = EncodableValue(std::int64_t(v));
            return true;
        }
        case Tag::Double: {
            std::uint64_t v = 0;
            if (!little(v))
                return false;
            out = EncodableValue(std::bit_cast<double>(v));
            return true;
        }
        case Tag::String: {
            std::string s;
            if (!bytes(s))
                return false;
            out = EncodableValue(std::move(s));
            return true;
        }
        case Tag::List: {
            // Same limit as in the Writer, so its nesting passes here; it also bounds the
            // recursion of value().
            if (depth >= StandardCodec::kMaxDepth)
                return fail("nesting deeper than " + std::to_string(StandardCodec::kMaxDepth));
            std::size_t n = 0;
            if (!count(1, n)) // every value takes at least its tag byte
                return false;
            EncodableList list;
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                EncodableValue item;
                if (!value(item, depth + 1))
                    return false;
                list.push_back(std::move(item));
            }
            out = EncodableValue(std::move(list));
            return true;
        }
        case Tag::Map: {
            if (depth >= StandardCodec::kMaxDepth)
                return fail("nesting deeper than " + std::to_string(StandardCodec::kMaxDepth));
            std::size_t n = 0;
            if (!count(5, n)) // a key length (4 bytes) and a value tag at least
                return false;
            EncodableMap map;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t keyAt = m_pos;
                std::string key;
                EncodableValue item;
                if (!bytes(key) || !value(item, depth + 1))
                    return false;
                if (!map.emplace(std::move(key), std::move(item)).second) {
                    // The entry has been read by now; going back makes the error offset name the
                    // repeated key, not the byte after its value.
                    m_pos = keyAt;
                    return fail("duplicate map key");
                }
            }
            out = EncodableValue(std::move(map));
            return true;
        }
        }
        m_pos = start;
        return fail("unknown type tag " + std::to_string(tag));
    }

    bool string(std::string& out) {
        EncodableValue v;
        const std::size_t start = m_pos;
        if (!value(v, 0))
            return false;
        // The whole value is decoded before its type is checked, so a malformed one reports its
        // own error rather than this one.
        auto* s = v.getIf<std::string>();
        if (!s) {
            m_pos = start;
            return fail("expected a string");
        }
        out = std::move(*s);
        return true;
    }

    bool end() {
        if (!atEnd())
            return fail(std::to_string(remaining()) + " trailing bytes");
        return true;
    }

private:
    ByteView m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
    StandardCodec::DecodeError m_error;
};

} // namespace

ByteBuffer StandardCodec::encode(const EncodableValue& value) {
    ByteBuffer out;
    Writer(out).value(value, 0);
    return out;
}

StandardCodec::Decoded<EncodableValue> StandardCodec::decode(ByteView bytes) {
    Reader reader(bytes);
    EncodableValue value;
    if (reader.value(value, 0) && reader.end())
        return {std::move(value), {}};
    return {std::nullopt, reader.error()};
}

ByteBuffer StandardCodec::encodeMethodCall(const MethodCall& call) {
    ByteBuffer out;
    Writer writer(out);
    // No separator or count is needed, as each value shows its own end. Method "a" with a null
    // argument is 06 01 00 00 00 61 00.
    writer.value(EncodableValue(call.method()), 0);
    writer.value(call.arguments(), 0);
    return out;
}

StandardCodec::Decoded<MethodCall> StandardCodec::decodeMethodCall(ByteView bytes) {
    Reader reader(bytes);
    std::string method;
    EncodableValue arguments;
    if (reader.string(method) && reader.value(arguments, 0) && reader.end())
        return {MethodCall(std::move(method), std::move(arguments)), {}};
    return {std::nullopt, reader.error()};
}

ByteBuffer StandardCodec::encodeSuccessEnvelope(const EncodableValue& result) {
    ByteBuffer out;
    Writer writer(out);
    writer.byte(0x00);
    writer.value(result, 0);
    return out;
}

ByteBuffer StandardCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                              const std::optional<EncodableValue>& details) {
    ByteBuffer out;
    Writer writer(out);
    writer.byte(0x01);
    writer.value(EncodableValue(code), 0);
    writer.value(EncodableValue(message), 0);
    // Absent details are written as null, so the decoder can rely on three values, but the
    // receiver cannot tell absent from null.
    writer.value(details.value_or(EncodableValue()), 0);
    return out;
}

namespace detail {

// Used by MethodReply::fromEnvelope; kept here so that all byte handling sits in one file.
bool decodeEnvelope(ByteView bytes, int& kind, EncodableValue& value, std::string& code, std::string& message,
                    std::string& reason) {
    // kind is 0 for success, 1 for an error and 2 for not implemented; value holds the result or
    // the error's details. On a false return kind and the strings may already be partly set, so
    // only reason counts.
    if (bytes.empty()) {
        kind = 2;
        return true;
    }
    Reader reader(bytes);
    std::uint8_t marker = 0;
    reader.byte(marker);
    bool ok = false;
    if (marker == 0x00) {
        kind = 0;
        ok = reader.value(value, 0) && reader.end();
    } else if (marker == 0x01) {
        kind = 1;
        ok = reader.string(code) && reader.string(message) && reader.value(value, 0) && reader.end();
    } else {
        reader.fail("unknown reply marker " + std::to_string(marker));
    }
    // For the bytes 00 01 FF the value true ends at offset 2, and the reason reads "1 trailing
    // bytes at byte 2".
    if (!ok)
        reason = reader.error().reason + " at byte " + std::to_string(reader.error().offset);
    return ok;
}

} // namespace detail

} // namespace zelvo::embedding
