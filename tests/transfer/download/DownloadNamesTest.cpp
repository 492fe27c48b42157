// Names from the service made safe for this disk.
#include "transfer/download/DownloadNames.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace download_names;

// A leading dot does not start an extension, so ".bashrc" stays as it is, while a bare trailing
// dot counts as none: "notes." gives "notes.bin", not "notes..bin".
TEST(DownloadNames, OutputNameKeepsTheExtensionOrAddsBin) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"report.pdf", "report.pdf"}, {"a.tar.gz", "a.tar.gz"}, {"README", "README.bin"},
        {"notes.", "notes.bin"},      {"视频.mp4", "视频.mp4"},  {".bashrc", ".bashrc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected)) << c.name;
}

// Invisible and control characters have to go before the empty and dots-only checks. U+2066, "..",
// U+2069 shrinks to "..", which then gains its underscore, and a lone U+200B ends up as the
// fallback name. "../x" needs no prefix because the replaced slash already leaves more than dots.
TEST(DownloadNames, HostileNamesBecomeOneHarmlessComponent) {
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("../x"), QStringLiteral(".._x")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral(".."), QStringLiteral("_..")},
        {QStringLiteral("."), QStringLiteral("_.")},
        {QStringLiteral("..."), QStringLiteral("_...")},
        {QString(), QStringLiteral("未命名")},
        {QStringLiteral("   "), QStringLiteral("未命名")},
        {QStringLiteral("a\u0001b\u001b[31mc\u007f"), QStringLiteral("ab[31mc")},
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe")},
        {QStringLiteral("zero\u200Bwidth\u2060\uFEFF"), QStringLiteral("zerowidth")},
        {QStringLiteral("\u200B"), QStringLiteral("未命名")},
        {QStringLiteral("\u2066..\u2069"), QStringLiteral("_..")},
        {QStringLiteral(" spaced .txt "), QStringLiteral("spaced .txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeComponent(c.name), c.expected) << c.name.toStdString();
}

// The limit is in UTF-8 bytes, not QChars. These inputs force a cut only while kMaxNameBytes is
// below 320.
TEST(DownloadNames, LongNamesAreCutAtCharacterBoundariesKeepingTheExtension) {
    const QString chinese = QString(120, QChar(0x6587)) + QStringLiteral(".docx"); // 360 + 5 bytes
    const QString cut = safeComponent(chinese);
    EXPECT_LE(cut.toUtf8().size(), kMaxNameBytes);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".docx")));
    // Whole characters add three bytes each, so only the five bytes of ".docx" affect the
    // remainder, which is 2 however many characters are kept.
    EXPECT_EQ(cut.toUtf8().size() % 3, 5 % 3) << "no character is split";

    // Each emoji is a surrogate pair, two QChars, so a cut between QChars could leave half of one.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80); // 320 bytes, no extension
    const QString cutEmoji = safeComponent(emoji);
    EXPECT_LE(cutEmoji.toUtf8().size(), kMaxNameBytes);
    EXPECT_EQ(cutEmoji.toUtf8().size() % 4, 0);
    // A lone surrogate would be replaced during encoding, and the round trip would then differ.
    EXPECT_TRUE(QString::fromUtf8(cutEmoji.toUtf8()) == cutEmoji) << "valid UTF-8";

    // The extra 4 leaves room for ".bin", since this name has no extension.
    EXPECT_LE(outputFileName(QString(300, QLatin1Char('x'))).toUtf8().size(), kMaxNameBytes + 4);
}

// The leading dot of ".bashrc" is again no extension, so the number goes at the end.
TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
    EXPECT_EQ(numberedName(QStringLiteral("a.txt"), 2), QStringLiteral("a (2).txt"));
    EXPECT_EQ(numberedName(QStringLiteral("README.bin"), 3), QStringLiteral("README (3).bin"));
    EXPECT_EQ(numberedName(QStringLiteral(".bashrc"), 2), QStringLiteral(".bashrc (2)"));
    EXPECT_EQ(numberedName(QStringLiteral("plain"), 4), QStringLiteral("plain (4)"));
}

} // namespace
} // namespace zelvo
