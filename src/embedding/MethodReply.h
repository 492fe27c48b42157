#pragma once

#include "embedding/EncodableValue.h"
#include "embedding/StandardCodec.h"

#include <optional>
#include <string>

namespace zelvo::embedding {

// A decoded answer to a method call, as the caller sees it: success with a value, error with a
// code, a message and optional details, or "not implemented" (the callee has no such method, or
// nobody listens on the channel).
class MethodReply {
public:
    enum class Kind { Success, Error, NotImplemented };

    // Error codes that the channel layer itself produces.
    static constexpr const char* kNoReplyCode = "NO_REPLY";               // handler dropped its result
    static constexpr const char* kMalformedCallCode = "MALFORMED_CALL";   // call bytes did not decode
    static constexpr const char* kMalformedReplyCode = "MALFORMED_REPLY"; // reply bytes did not decode

    static MethodReply success(EncodableValue value = {});
    static MethodReply error(std::string code, std::string message = {},
                             std::optional<EncodableValue> details = std::nullopt);
    static MethodReply notImplemented();

    // Reads a reply envelope; bytes that do not form one give an error reply "MALFORMED_REPLY".
    static MethodReply fromEnvelope(ByteView bytes);
    ByteBuffer toEnvelope() const;

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    bool isError() const { return m_kind == Kind::Error; }
    bool isNotImplemented() const { return m_kind == Kind::NotImplemented; }

    const EncodableValue& value() const { return m_value; } // success value (null otherwise)
    const std::string& errorCode() const { return m_errorCode; }
    const std::string& errorMessage() const { return m_errorMessage; }
    const std::optional<EncodableValue>& errorDetails() const { return m_errorDetails; }

    std::string toDebugString() const;

    friend bool operator==(const MethodReply&, const MethodReply&) = default;

private:
    Kind m_kind = Kind::NotImplemented;
    EncodableValue m_value;
    std::string m_errorCode;
    std::string m_errorMessage;
    std::optional<EncodableValue> m_errorDetails;
};

void PrintTo(const MethodReply& reply, std::ostream* os);

} // namespace zelvo::embedding
