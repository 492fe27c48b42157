#pragma once

// Values that cross a method channel between the application and a native plug-in.
//
// Everything in src/embedding lives in the namespace zelvo::embedding. This folder is the toolkit
// layer that the plug-ins see: values and their binary codec, method calls and results, the
// messenger with its channels, the plug-in registrar and the window-message facility.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::embedding {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Maps have string keys only; they iterate (and encode) in key order.
using EncodableMap = std::map<std::string, EncodableValue, std::less<>>;

// A plain value: null, bool, 32-bit or 64-bit integer, double, UTF-8 string, list or string-keyed
// map. The two integer widths stay distinct, as they are on the wire.
class EncodableValue {
public:
    enum class Type { Null, Bool, Int32, Int64, Double, String, List, Map };

    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                                 EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : m_value(value) {}
    EncodableValue(std::int32_t value) : m_value(value) {}
    EncodableValue(std::int64_t value) : m_value(value) {}
    // qint64 is long long, which is a distinct type from std::int64_t (long) on Linux.
    EncodableValue(long long value) : m_value(std::int64_t(value)) {}
    EncodableValue(double value) : m_value(value) {}
    EncodableValue(std::string value) : m_value(std::move(value)) {}
    EncodableValue(std::string_view value) : m_value(std::string(value)) {}
    // Without this a string literal would convert to bool.
    EncodableValue(const char* value) : m_value(std::string(value)) {}
    EncodableValue(EncodableList value) : m_value(std::move(value)) {}
    EncodableValue(EncodableMap value) : m_value(std::move(value)) {}

    Type type() const { return Type(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt32() const { return type() == Type::Int32; }
    bool isInt64() const { return type() == Type::Int64; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Typed access: a pointer to the held value, or null when the value holds another type.
    template <typename T> const T* getIf() const { return std::get_if<T>(&m_value); }
    template <typename T> T* getIf() { return std::get_if<T>(&m_value); }

    // Either integer width, widened to 64 bits; nullopt for every other type.
    std::optional<std::int64_t> integer() const;

    // For a map: the entry under key, or null when this is no map or the key is missing.
    const EncodableValue* find(std::string_view key) const;

    const Variant& variant() const { return m_value; }
    Variant& variant() { return m_value; }

    // A short human-readable form for diagnostics and test output (strings are quoted, not escaped).
    std::string toDebugString() const;

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
        return a.m_value == b.m_value;
    }

private:
    Variant m_value;
};

// Lets GoogleTest print values in failure messages.
void PrintTo(const EncodableValue& value, std::ostream* os);

} // namespace zelvo::embedding
