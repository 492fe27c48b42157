#pragma once

#include "embedding/EncodableValue.h"

#include <string>
#include <utility>

namespace zelvo::embedding {

// One incoming or outgoing call on a method channel: the method name and its argument value
// (null when the method takes none).
class MethodCall {
public:
    MethodCall() = default;
    MethodCall(std::string method, EncodableValue arguments)
        : m_method(std::move(method)), m_arguments(std::move(arguments)) {}

    const std::string& method() const { return m_method; }
    const EncodableValue& arguments() const { return m_arguments; }

    // The entry under key when the argument is a map and the key is present with a non-null value;
    // null otherwise ("missing or null counts as absent").
    const EncodableValue* argument(std::string_view key) const {
        const EncodableValue* found = m_arguments.find(key);
        return found && !found->isNull() ? found : nullptr;
    }

    friend bool operator==(const MethodCall&, const MethodCall&) = default;

private:
    std::string m_method;
    EncodableValue m_arguments;
};

} // namespace zelvo::embedding
