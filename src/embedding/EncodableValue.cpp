/*
 * Reads values out of the variant and renders them as text. integer() and find() build on getIf,
 * so a value of another type gives nullopt or null rather than an exception. toDebugString() runs
 * the recursive describe() over a string stream, and PrintTo passes that same text to the caller's
 * stream.
 */
#include "embedding/EncodableValue.h"

#include <ostream>
#include <sstream>

namespace zelvo::embedding {

std::optional<std::int64_t> EncodableValue::integer() const {
    if (const auto* v = getIf<std::int32_t>())
        return *v;
    if (const auto* v = getIf<std::int64_t>())
        return *v;
    return std::nullopt;
}

const EncodableValue* EncodableValue::find(std::string_view key) const {
    const auto* map = getIf<EncodableMap>();
    if (!map)
        return nullptr;
    // The map's transparent std::less<> allows a lookup by string_view without building a
    // std::string. The returned pointer refers into this value's map and dies with the entry.
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

namespace {

void describe(const EncodableValue& value, std::ostream& out) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out << "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                // The suffix keeps the number types apart: 5 prints as 5i32 or 5i64, and the
                // double 5.0 as 5d.
                out << v << "i32";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out << v << "i64";
            } else if constexpr (std::is_same_v<T, double>) {
                // Default stream precision is six significant digits, so 0.12345678 prints as
                // 0.123457d and unequal doubles can look the same.
                out << v << "d";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << '"' << v << '"';
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out << '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i)
                        out << ", ";
                    describe(v[i], out);
                }
                out << ']';
            } else {
                out << '{';
                bool first = true;
                for (const auto& [key, item] : v) {
                    if (!first)
                        out << ", ";
                    first = false;
                    out << '"' << key << "\": ";
                    describe(item, out);
                }
                out << '}';
            }
        },
        value.variant());
}

} // namespace

std::string EncodableValue::toDebugString() const {
    std::ostringstream out;
    describe(*this, out);
    return out.str();
}

void PrintTo(const EncodableValue& value, std::ostream* os) {
    *os << value.toDebugString();
}

} // namespace zelvo::embedding
