// Share records, the status column and the share dialog's small rules. This test runs with
// TZ=Asia/Shanghai (UTC+8), so that local days and UTC days differ.
#include "files/ShareRecord.h"
#include "files/FileEntry.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using nlohmann::ordered_json;

// Converting to UTC first makes Qt::ISODate end the text with "Z"; a local time would be written
// with no offset. 18:00 on 10 March becomes 2026-03-10T10:00:00Z.
QString utcIso(const QDateTime& local) {
    return local.toUTC().toString(Qt::ISODate);
}

TEST(ShareStatusText, FollowsTheLocalEndOfTodayRule) {
    const QDate today(2026, 3, 10);
    const QDateTime noon(today, QTime(12, 0), Qt::LocalTime);
    // Stops before the table when the zone is wrong. Under TZ=UTC local and UTC days coincide, so
    // the "tomorrow 00:30" row could no longer tell the two ways of counting apart.
    ASSERT_EQ(noon.offsetFromUtc(), 8 * 3600) << "the test expects TZ=Asia/Shanghai";
    struct Case {
        const char* what;
        int status;
        QString expiredAt;
        QString expected;
    };
    // The status is looked at before the date: 3 and 2 give their own text even with a zero or
    // past date. For status 1 the count is in calendar days, not periods of 24 hours: "tomorrow
    // 00:30" is 12.5 hours after noon and counts as 1, and 12 March 10:00 is 46 hours away and
    // counts as 2. 1000 days is the last number shown; 1001 already reads as permanent.
    const QList<Case> cases{
        {"later today", 1, utcIso(QDateTime(today, QTime(18, 0), Qt::LocalTime)), "今天失效"},
        {"earlier today", 1, utcIso(QDateTime(today, QTime(8, 0), Qt::LocalTime)), "分享已过期"},
        {"yesterday", 1, utcIso(noon.addDays(-1)), "分享已过期"},
        // 16:30 UTC today, but 00:30 tomorrow here: a UTC count would say "today".
        {"tomorrow 00:30", 1, utcIso(QDateTime(today.addDays(1), QTime(0, 30), Qt::LocalTime)), "1天后失效"},
        {"999 days", 1, utcIso(noon.addDays(999)), "999天后失效"},
        {"1000 days", 1, utcIso(noon.addDays(1000)), "1000天后失效"},
        {"1001 days", 1, utcIso(noon.addDays(1001)), "永久有效"},
        {"zero date", 1, "0001-01-01T00:00:00Z", "无效的时间"},
        {"no date", 1, "", "无效的时间"},
        {"not a date", 1, "next tuesday", "无效的时间"},
        {"review refused", 3, utcIso(noon.addDays(5)), "审核未通过"},
        {"review refused, zero date", 3, "0001-01-01T00:00:00Z", "审核未通过"},
        {"file deleted", 2, utcIso(noon.addDays(-5)), "文件被删除"},
        {"with an offset", 1, "2026-03-12T10:00:00+08:00", "2天后失效"},
    };
    // The clock is passed in as noon, so the results do not depend on the day the test runs.
    for (const Case& c : cases)
        EXPECT_EQ(shareStatusText(c.status, c.expiredAt, noon), c.expected)
            << c.what << " " << c.expiredAt.toStdString();
}

TEST(ShareStatusText, JustAfterMidnightLocalIsAlreadyTheNewDay) {
    // 00:10 here is still the day before in UTC.
    const QDateTime now(QDate(2026, 3, 10), QTime(0, 10), Qt::LocalTime);
    // In UTC now is 16:10 on 9 March and this expiry is 15:00 on 10 March, so counting UTC days
    // would give one day left instead of today.
    EXPECT_EQ(shareStatusText(1, utcIso(QDateTime(QDate(2026, 3, 10), QTime(23, 0), Qt::LocalTime)), now),
              "今天失效");
    // 23:00 on 9 March is 15:00 UTC, the same UTC day as now, yet locally it is yesterday and 70
    // minutes past.
    EXPECT_EQ(shareStatusText(1, utcIso(QDateTime(QDate(2026, 3, 9), QTime(23, 0), Qt::LocalTime)), now),
              "分享已过期");
}

TEST(ShareRecordConversion, ReadsEveryKeptKeyAndDefaultsMissingOnes) {
    const auto record = ordered_json::parse(R"({"ID":"7","name":"a.txt","CreatedAt":"2026-03-10T04:00:00Z",
        "shareCode":"c0de","sharePass":"Ab12","shareUrls":["http://x/s/1","http://x/s/2"],"isPass":1,
        "expireTime":7,"sharePreviews":3,"shareTransfers":2,"shareDowns":1,
        "expiredAt":"2026-03-17T04:00:00Z","status":1})");
    const ShareRecord share = shareFromRecord(record);
    EXPECT_EQ(share.id, "7");
    EXPECT_EQ(share.name, "a.txt");
    // The time is reformatted but not shifted: 04:00 UTC stays 04:00:00 and does not become
    // 12:00:00 local.
    EXPECT_EQ(share.sharedText, "2026-03-10 04:00:00");
    EXPECT_EQ(share.sharePass, "Ab12");
    // Of the two share URLs, address() gives the first; with none, as in the bare record below, it
    // is empty.
    EXPECT_EQ(share.address(), "http://x/s/1");
    EXPECT_EQ(share.previews, 3);
    EXPECT_EQ(share.transfers, 2);
    EXPECT_EQ(share.downloads, 1);
    EXPECT_EQ(share.expiredAt, "2026-03-17T04:00:00Z");

    // A null value is treated like a missing key: the password is empty and nothing is thrown.
    const ShareRecord bare = shareFromRecord(ordered_json::parse(R"({"sharePass":null})"));
    EXPECT_EQ(bare.status, 1) << "a missing status is 1";
    EXPECT_TRUE(bare.address().isEmpty());
    EXPECT_TRUE(bare.sharePass.isEmpty());
}

// One bad entry must not be dropped silently. Each fragment is placed after a valid entry, and the
// conversion has to throw instead of returning the valid one alone.
TEST(ShareRecordConversion, AValueOfAnotherTypeFailsTheWholePage) {
    // Each fragment has a single wrong value. 1.5 is a number but not an integer, and "yesterday"
    // is a string but not a date, so checking the JSON type alone would not be enough.
    for (const char* bad :
         {R"({"ID":7})", R"({"status":"1"})", R"({"shareUrls":"http://x"})", R"({"shareUrls":[1]})",
          R"({"sharePreviews":1.5})", R"({"expireTime":"7"})", R"({"CreatedAt":"yesterday"})"}) {
        std::optional<ordered_json> data =
            ordered_json::parse(std::string(R"({"list":[{"ID":"1"},)") + bad + "]}");
        EXPECT_ANY_THROW(sharesFromData(data)) << bad;
    }
    EXPECT_THROW(sharesFromData(ordered_json::parse(R"({"nolist":[]})")), FileEntryConversionError);
    EXPECT_EQ(sharesFromData(ordered_json::parse(R"({"list":[{"ID":"1"},{"ID":"2"}]})")).size(), 2);
}

TEST(ShareCodes, RandomCodesUseTheWholeAlphabetAndFourCharacters) {
    // Digits, lower case and upper case make 10 + 26 + 26 = 62 characters, the number expected in
    // the set at the end.
    const QRegularExpression shape(QStringLiteral("^[0-9a-zA-Z]{4}$"));
    QSet<QChar> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString code = randomExtractionCode();
        // A code of the wrong shape ends the test here, so the set holds characters of the
        // alphabet and a size of 62 means that each one was drawn.
        ASSERT_TRUE(shape.match(code).hasMatch()) << code.toStdString();
        for (QChar c : code)
            seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 62) << "8000 draws miss one of 62 characters with a chance below 1e-50";
}

TEST(ShareCodes, CustomCodeRulesAndTheCopiedAddress) {
    struct Case {
        QString typed;
        bool valid;
        bool looksValid;
    };
    // Length is counted after trimming, from 4 to 10 characters: " abcd " passes with 4, and 3 or
    // 11 fail. The five Chinese characters pass although they take 15 bytes in UTF-8. Blank input
    // is where the two checks differ: it cannot be used as a code, but it is not marked as wrong
    // either.
    for (const Case& c : QList<Case>{{"", false, true},
                                     {"   ", false, true},
                                     {"abc", false, false},
                                     {" abcd ", true, true},
                                     {"abcdefghij", true, true},
                                     {"abcdefghijk", false, false},
                                     {"提取码四个", true, true}}) {
        EXPECT_EQ(isValidCustomCode(c.typed), c.valid) << c.typed.toStdString();
        EXPECT_EQ(customCodeLooksValid(c.typed), c.looksValid) << c.typed.toStdString();
    }
    // An empty code leaves the address unchanged, without a bare "?pwd=" at its end.
    EXPECT_EQ(shareAddressWithCode("http://x/s/1", ""), "http://x/s/1");
    EXPECT_EQ(shareAddressWithCode("http://x/s/1", "Ab12"), "http://x/s/1?pwd=Ab12");
    EXPECT_EQ(cancelSharesConfirmText({"a", "b"}), "确定要取消选中的 2 个分享吗？\na、b");
    EXPECT_EQ(cancelShareConfirmText("a"), "确定要取消分享“a”吗？");
}

} // namespace
} // namespace zelvo
