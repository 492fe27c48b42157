/*
 * Runs a table of names through displayName() and compares each result with the text expected on
 * screen. Characters that would be invisible or would reorder the text are expected as [U+XXXX]
 * codes, and a null name as a placeholder text.
 */
#include "base/DisplayName.h"

#include <QList>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

struct Case {
    const char* what;
    QString name;
    QString shown;
};

TEST(DisplayNameTest, HiddenCharactersAreShownAsCodes) {
    // The same character can go either way. U+200D stays between two emoji but is written out
    // between a and b, and a space stays inside a name but becomes [U+0020] when the name holds
    // nothing but blanks.
    const QList<Case> cases{
        {"plain", QStringLiteral("报告 2024.pdf"), QStringLiteral("报告 2024.pdf")},
        {"spaces inside stay", QStringLiteral("a  b"), QStringLiteral("a  b")},
        {"emoji family keeps its joiners", QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.png"),
         QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.png")},
        {"right-to-left override", QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("gnp.exe"),
         QStringLiteral("invoice[U+202E]gnp.exe")},
        {"isolates and marks", QChar(0x2067) + QStringLiteral("a") + QChar(0x2069) + QChar(0x200F),
         QStringLiteral("[U+2067]a[U+2069][U+200F]")},
        {"zero-width space", QStringLiteral("pay") + QChar(0x200B) + QStringLiteral("pal"),
         QStringLiteral("pay[U+200B]pal")},
        {"joiner between letters", QStringLiteral("a") + QChar(0x200D) + QStringLiteral("b"),
         QStringLiteral("a[U+200D]b")},
        {"control characters", QStringLiteral("a\nb\tc") + QChar(0x7f), QStringLiteral("a[U+000A]b[U+0009]c[U+007F]")},
        {"byte order mark", QChar(0xFEFF) + QStringLiteral("x"), QStringLiteral("[U+FEFF]x")},
        {"hangul filler alone", QString(QChar(0x3164)), QStringLiteral("[U+3164]")},
        {"only blanks", QStringLiteral(" ") + QChar(0x3000), QStringLiteral("[U+0020][U+3000]")},
        {"only a zero-width space", QString(QChar(0x200B)), QStringLiteral("[U+200B]")},
        {"unpaired surrogate", QStringLiteral("a") + QChar(0xD800), QStringLiteral("a[U+D800]")},
        {"empty", QString(), QStringLiteral("（无名称）")},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
    // label.
    for (const Case& c : cases)
        EXPECT_EQ(displayName(c.name), c.shown) << c.what;
}

} // namespace
} // namespace zelvo
