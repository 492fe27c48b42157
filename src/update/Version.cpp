#include "update/Version.h"

#include <QRegularExpression>

namespace zelvo {

namespace {

// [0-9] rather than \d: QRegularExpression matches \d against the digits of every script, and a
// version part must be a plain number. \z rather than $, which also matches before a final "\n".
const QRegularExpression& syntax() {
    static const QRegularExpression re(
        QStringLiteral("^([0-9.]+)(-([0-9A-Za-z\\-.]+))?(\\+([0-9A-Za-z\\-.]+))?\\z"));
    return re;
}

bool isNumber(const QString& identifier) {
    if (identifier.isEmpty())
        return false;
    for (const QChar c : identifier)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Numeric identifiers may be longer than any integer type: compared by value without converting.
std::strong_ordering compareNumbers(QString a, QString b) {
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compareIdentifiers(const QString& a, const QString& b) {
    const bool aNumber = isNumber(a);
    const bool bNumber = isNumber(b);
    if (aNumber && bNumber)
        return compareNumbers(a, b);
    if (aNumber != bNumber)
        return aNumber ? std::strong_ordering::less : std::strong_ordering::greater;
    // The identifiers are ASCII (the syntax allows nothing else), so UTF-16 order is character-code order.
    return a.compare(b, Qt::CaseSensitive) <=> 0;
}

} // namespace

std::optional<Version> Version::parse(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch match = syntax().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Version v;
    v.m_text = text;
    // Missing parts count as 0; a fourth part and beyond are ignored. A part that is there must be
    // a number: "1..2" matches the syntax but names no minor version.
    const QStringList parts = match.captured(1).split(QLatin1Char('.'));
    quint64* const fields[] = {&v.m_major, &v.m_minor, &v.m_patch};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        *fields[i] = parts[i].toULongLong(&ok);
        if (!ok || !isNumber(parts[i]))
            return std::nullopt;
    }
    if (match.hasCaptured(3))
        v.m_preRelease = match.captured(3).split(QLatin1Char('.'));
    return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (const auto c = m_major <=> other.m_major; c != 0)
        return c;
    if (const auto c = m_minor <=> other.m_minor; c != 0)
        return c;
    if (const auto c = m_patch <=> other.m_patch; c != 0)
        return c;
    // A release ranks above its own pre-releases.
    if (m_preRelease.isEmpty() != other.m_preRelease.isEmpty())
        return m_preRelease.isEmpty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const qsizetype shared = qMin(m_preRelease.size(), other.m_preRelease.size());
    for (qsizetype i = 0; i < shared; ++i)
        if (const auto c = compareIdentifiers(m_preRelease[i], other.m_preRelease[i]); c != 0)
            return c;
    return m_preRelease.size() <=> other.m_preRelease.size();
}

} // namespace zelvo
