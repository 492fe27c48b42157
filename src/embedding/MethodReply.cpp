/*
 * Builds replies and converts them to and from the envelope bytes that cross the channel. The
 * three factories start from a default reply and fill in only the fields of their kind, so the
 * others stay empty. fromEnvelope() goes through these factories and turns undecodable bytes into
 * an error reply, while toEnvelope() picks the StandardCodec encoder by kind.
 */
#include "embedding/MethodReply.h"

#include <ostream>

namespace zelvo::embedding {

namespace detail {
bool decodeEnvelope(ByteView bytes, int& kind, EncodableValue& value, std::string& code, std::string& message,
                    std::string& reason);
}

MethodReply MethodReply::success(EncodableValue value) {
    MethodReply reply;
    reply.m_kind = Kind::Success;
    reply.m_value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(std::string code, std::string message, std::optional<EncodableValue> details) {
    MethodReply reply;
    reply.m_kind = Kind::Error;
    reply.m_errorCode = std::move(code);
    reply.m_errorMessage = std::move(message);
    reply.m_errorDetails = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented() {
    // A default-constructed reply already has the kind NotImplemented.
    return MethodReply();
}

MethodReply MethodReply::fromEnvelope(ByteView bytes) {
    int kind = 0;
    EncodableValue value;
    std::string code;
    std::string message;
    std::string reason;
    // On failure only reason is used; the other outputs are ignored.
    if (!detail::decodeEnvelope(bytes, kind, value, code, message, reason))
        return error(kMalformedReplyCode, "Reply could not be decoded: " + reason);
    switch (kind) {
    case 0:
        return success(std::move(value));
    // For kind 1 value carries the error details, not a result.
    case 1:
        // A null details value is how the wire says "no details".
        return error(std::move(code), std::move(message),
                     value.isNull() ? std::nullopt : std::optional<EncodableValue>(std::move(value)));
    // Kinds other than 0 and 1 all count as not implemented.
    default:
        return notImplemented();
    }
}

ByteBuffer MethodReply::toEnvelope() const {
    switch (m_kind) {
    case Kind::Success:
        return StandardCodec::encodeSuccessEnvelope(m_value);
    case Kind::Error:
        return StandardCodec::encodeErrorEnvelope(m_errorCode, m_errorMessage, m_errorDetails);
    case Kind::NotImplemented:
        // Leaves the switch for the return below it, so the function returns an envelope whatever
        // m_kind holds.
        break;
    }
    return StandardCodec::encodeNotImplementedEnvelope();
}

std::string MethodReply::toDebugString() const {
    switch (m_kind) {
    case Kind::Success:
        return "success(" + m_value.toDebugString() + ")";
    case Kind::Error:
        return "error(" + m_errorCode + ", \"" + m_errorMessage + "\"" +
               (m_errorDetails ? ", " + m_errorDetails->toDebugString() : std::string()) + ")";
    case Kind::NotImplemented:
        break;
    }
    return "notImplemented";
}

void PrintTo(const MethodReply& reply, std::ostream* os) {
    *os << reply.toDebugString();
}

} // namespace zelvo::embedding
