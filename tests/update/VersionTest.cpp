#include "update/Version.h"
#include "update/ReleaseLocation.h"
#include "update/ReleaseManifest.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

Version v(const char* text) {
    const auto parsed = Version::parse(QString::fromUtf8(text));
    if (!parsed)
        throw std::invalid_argument(std::string("does not parse: ") + text);
    return *parsed;
}

TEST(VersionTest, OrdersBySemanticVersioningPrecedence) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"2.1.0", "2.1.1-beta"}, // a pre-release of a higher patch is still higher
        {"2.1.0-beta", "2.1.0"}, // a pre-release ranks below its release
        {"2.0.9", "2.1.0"},
        {"1.9.9", "2.0.0"},
        {"2.1", "2.1.1"},    // missing parts are 0
        {"2.1.0", "10.0.0"}, // numbers, not texts
        {"2.1.9", "2.1.10"},
        {"2.1.0-1", "2.1.0-2"},
        {"2.1.0-2", "2.1.0-10"},       // numeric identifiers compare as numbers
        {"2.1.0-99", "2.1.0-alpha"},   // a number ranks below a text
        {"2.1.0-Beta", "2.1.0-alpha"}, // texts by character code: "B" < "a"
        {"2.1.0-alpha", "2.1.0-beta"},
        {"2.1.0-alpha", "2.1.0-alpha.1"}, // more identifiers rank higher
        {"2.1.0-alpha.1", "2.1.0-alpha.beta"},
        {"2.1.0-rc.1", "2.1.0-rc.1.0"},
        {"2.1.0-1.99999999999999999999", "2.1.0-1.100000000000000000000"}, // beyond any integer type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_TRUE(v(c.lower) < v(c.higher));
        EXPECT_TRUE(v(c.higher) > v(c.lower));
        EXPECT_FALSE(v(c.lower) == v(c.higher));
    }
}

TEST(VersionTest, EqualPrecedenceIgnoresBuildTextAndFurtherParts) {
    const std::pair<const char*, const char*> cases[] = {
        {"2.1.0", "2.1.0+build.5"}, {"2.1.0-beta+a", "2.1.0-beta+b"}, {"2.1", "2.1.0"}, {"2", "2.0.0"},
        {"2.1.0.7", "2.1.0"}, // a fourth part is ignored
        {"2.1.0-007", "2.1.0-7"},
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(std::string(a) + " == " + b);
        EXPECT_TRUE(v(a) == v(b));
        EXPECT_FALSE(v(a) < v(b));
        EXPECT_FALSE(v(a) > v(b));
    }
}

TEST(VersionTest, ParsesThePartsItNames) {
    const Version parsed = v("3.14.15-rc.2+linux");
    EXPECT_EQ(parsed.major(), 3u);
    EXPECT_EQ(parsed.minor(), 14u);
    EXPECT_EQ(parsed.patch(), 15u);
    EXPECT_EQ(parsed.preRelease(), QStringList({QStringLiteral("rc"), QStringLiteral("2")}));
    EXPECT_EQ(parsed.text(), QStringLiteral("3.14.15-rc.2+linux"));
}

TEST(VersionTest, RefusesTextsTheSyntaxDoesNotMatch) {
    const char* cases[] = {
        "",       // empty
        "v2.2",   // a prefix
        " 2.1.0", // blanks
        "2.1.0 ",
        "2.1.0-", // a dash without identifiers
        "2.1.0+",
        "2.1.0-beta_1", // a character outside the identifier set
        "2.1.0/../x",
        "1..2", // matches the syntax, but the minor part is no number
        ".",
        "2.1.",                      // patch present but empty
        "99999999999999999999999.0", // no integer holds it
        "\xd9\xa2.\xd9\xa1",         // Arabic-Indic digits
        "2.1.0\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Version::parse(QString::fromUtf8(text)).has_value());
    }
}

TEST(ReleaseManifestTest, ReadsTheThreeKeysAndUpperCasesTheDigest) {
    const auto manifest = ReleaseManifest::parse(
        R"({"Version":"2.2.0-beta","Sha256":"0cc175b9c0f1b6a831c399e269772661","Content":"修复若干问题\n新增功能","Extra":1})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version.text(), QStringLiteral("2.2.0-beta"));
    EXPECT_EQ(manifest->digest, QStringLiteral("0CC175B9C0F1B6A831C399E269772661"));
    EXPECT_EQ(manifest->content, QStringLiteral("修复若干问题\n新增功能"));
}

TEST(ReleaseManifestTest, RefusesBodiesThatAreNoManifest) {
    const char* cases[] = {
        "",
        "not json",
        "<html>502 Bad Gateway</html>",
        R"(["2.2.0"])",
        R"("2.2.0")",
        R"({"Version":"2.2.0","Sha256":"AB"})",              // no Content
        R"({"Sha256":"AB","Content":"x"})",                  // no Version
        R"({"Version":"2.2.0","Content":"x"})",              // no Sha256
        R"({"Version":2.2,"Sha256":"AB","Content":"x"})",    // not a text
        R"({"Version":"v2.2","Sha256":"AB","Content":"x"})", // does not parse
        R"({"Version":"2.2.0","Sha256":null,"Content":"x"})",
        R"({"Version":"2.2.0","Sha256":"AB","Content":"x")", // cut off
    };
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(ReleaseManifest::parse(QByteArray(body)).has_value());
    }
}

TEST(ReleaseLocationTest, NamesTheManifestAndTheInstallerOfThisPlatform) {
    const QString base = QStringLiteral("https://cdn.example.com/");
    EXPECT_EQ(ReleaseLocation::manifestUrl(base).toString(),
              QStringLiteral("https://cdn.example.com/client/linux/version.json"));
    const Version version = v("2.2.0-beta");
    EXPECT_EQ(ReleaseLocation::installerFileName(version),
              QStringLiteral("zelvodisk_2.2.0-beta_installer.deb"));
    EXPECT_EQ(
        ReleaseLocation::installerUrl(base, version).toString(),
        QStringLiteral("https://cdn.example.com/client/linux/2.2.0-beta/zelvodisk_2.2.0-beta_installer.deb"));
    EXPECT_EQ(ReleaseLocation::downloadCentreUrl(QStringLiteral("https://www.example.com")).toString(),
              QStringLiteral("https://www.example.com/downloadCenter"));
}

} // namespace
} // namespace zelvo
