#pragma once

#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

namespace zelvo {

// A release version as the release manifest writes it: "major[.minor[.patch[...]]]", then
// optionally "-" and dot-separated pre-release identifiers, then optionally "+" and build text.
// Ordered by semantic-versioning precedence; the build text takes no part in the order.
class Version {
public:
    // None for an empty text, a text the version syntax does not match ("v2.2") and a numeric
    // part that is not a number ("1..2").
    static std::optional<Version> parse(const QString& text);

    QString text() const { return m_text; }
    quint64 major() const { return m_major; }
    quint64 minor() const { return m_minor; }
    quint64 patch() const { return m_patch; }
    QStringList preRelease() const { return m_preRelease; }

    // Precedence only: 2.1.0+a and 2.1.0+b are equivalent, though their texts differ.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }

private:
    QString m_text;
    quint64 m_major = 0;
    quint64 m_minor = 0;
    quint64 m_patch = 0;
    QStringList m_preRelease;
};

} // namespace zelvo
