/*
 * Pins the exact texts and values that file entries yield: sizes, rates, dates, extensions,
 * categories, icons and the conversion of JSON records. The formatting rules are rows of one
 * table, each holding a label, a call and the expected text, and a single parameterized test runs
 * them, so a new rule needs just a new row. The remaining tests cover the extension lists, refused
 * dates and refused records, where the wording of the exception is checked as well as its type.
 * Most record tests take a fresh good record and spoil one key, so that a failure points to that
 * key.
 */
#include "files/FileEntry.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace zelvo {
namespace {

using nlohmann::ordered_json;

// Sets just the fields that the icon rows vary; id, size and the texts keep their defaults. The
// thumbnail is optional so that a row can tell an absent one from an empty one.
FileEntry entry(QString name, FileCategory category, EntryType type = EntryType::File,
                std::optional<QString> thumbnail = std::nullopt) {
    FileEntry e;
    e.name = std::move(name);
    e.category = category;
    e.type = type;
    e.thumbnail = std::move(thumbnail);
    return e;
}

// One row per rule: what is called, with what, and the exact text expected.
struct Case {
    const char* label;
    // A callable instead of a finished text: the call runs inside the test, so an exception fails
    // that row and does not strike while the table is being built at program start.
    std::function<QString()> actual;
    const char* expected;
};

class FormattingRules : public ::testing::TestWithParam<Case> {};

// Both sides are compared as UTF-8 text. The label is printed because the generated test names
// carry only the row's index.
TEST_P(FormattingRules, GiveTheExactText) {
    EXPECT_EQ(GetParam().actual().toStdString(), GetParam().expected) << GetParam().label;
}

// Gives the category's number as text, so that category rows fit a table of strings; "5", for
// example, is FileCategory::Document.
QString category(const char* name) {
    return QString::number(int(categoryForName(QString::fromUtf8(name))));
}

// Some rows worked out: 1048575 bytes are below 1048576, so the unit stays KB, and 1023.999 then
// rounds to "1024.00 KB". 5 PiB is 5 * 1024 TB, and with no larger unit it shows as "5120.00 TB".
// 1234567 / 1048576 is 1.177, hence "1.18 MB". For dates the offset is subtracted: 01:30 at +08:00
// is 17:30 of the day before, and 22:00 at -05:00 is 03:00 of the next day, here in the next year.
// In the icon rows the category comes before the extension: "a.pdf" filed as Video gets the video
// icon.
const Case kCases[] = {
    // formatSize: units of 1024, two decimals, the unit chosen before rounding.
    {"size 0", [] { return formatSize(0); }, "-"},
    {"size 1", [] { return formatSize(1); }, "1 B"},
    {"size 512", [] { return formatSize(512); }, "512 B"},
    {"size 1023", [] { return formatSize(1023); }, "1023 B"},
    {"size 1024", [] { return formatSize(1024); }, "1.00 KB"},
    {"size 1536", [] { return formatSize(1536); }, "1.50 KB"},
    {"size 1048575", [] { return formatSize(1048575); }, "1024.00 KB"},
    {"size 1048576", [] { return formatSize(1048576); }, "1.00 MB"},
    {"size 1073741824", [] { return formatSize(1073741824LL); }, "1.00 GB"},
    {"size 1099511627776", [] { return formatSize(1099511627776LL); }, "1.00 TB"},
    {"size 5 PiB stays in TB", [] { return formatSize(5LL << 50); }, "5120.00 TB"},
    {"size -5", [] { return formatSize(-5); }, "-5 B"},
    {"size 1234567 rounds to nearest", [] { return formatSize(1234567); }, "1.18 MB"},
    // formatShortSize: one decimal, no TB step.
    {"short 512", [] { return formatShortSize(512); }, "512.0 B"},
    {"short 1023", [] { return formatShortSize(1023); }, "1023.0 B"},
    {"short 1536", [] { return formatShortSize(1536); }, "1.5 KB"},
    {"short 1073741823", [] { return formatShortSize(1073741823.0); }, "1024.0 MB"},
    {"short 5 GiB", [] { return formatShortSize(5.0 * 1073741824.0); }, "5.0 GB"},
    {"short 2 TiB stays in GB", [] { return formatShortSize(2.0 * 1099511627776.0); }, "2048.0 GB"},
    // formatRate: one decimal, "/s".
    {"rate 0", [] { return formatRate(0); }, "0.0 B/s"},
    {"rate 1023.96", [] { return formatRate(1023.96); }, "1024.0 B/s"},
    {"rate 1536", [] { return formatRate(1536); }, "1.5 KB/s"},
    {"rate 3 MiB", [] { return formatRate(3.0 * 1048576); }, "3.0 MB/s"},
    {"rate 2 GiB", [] { return formatRate(2.0 * 1073741824); }, "2.0 GB/s"},
    // formatDateTime: zones are shown in UTC, a value without zone as written.
    {"date Z", [] { return formatDateTime("2024-05-01T10:00:00Z"); }, "2024-05-01 10:00:00"},
    {"date +08:00", [] { return formatDateTime("2024-05-01T10:00:00+08:00"); }, "2024-05-01 02:00:00"},
    {"date no zone", [] { return formatDateTime("2024-05-01 10:00:00"); }, "2024-05-01 10:00:00"},
    {"date offset crosses midnight", [] { return formatDateTime("2024-05-01T01:30:00+08:00"); },
     "2024-04-30 17:30:00"},
    {"date negative offset", [] { return formatDateTime("2024-12-31T22:00:00-05:00"); },
     "2025-01-01 03:00:00"},
    {"date fraction dropped", [] { return formatDateTime("2024-05-01T10:00:00.987654Z"); },
     "2024-05-01 10:00:00"},
    {"date only", [] { return formatDateTime("2024-05-01"); }, "2024-05-01 00:00:00"},
    {"date without seconds", [] { return formatDateTime("2024-05-01T10:07"); }, "2024-05-01 10:07:00"},
    // extensionOf.
    {"ext a.tar.gz", [] { return extensionOf("a.tar.gz"); }, "gz"},
    {"ext .bashrc", [] { return extensionOf(".bashrc"); }, "bashrc"},
    {"ext upper", [] { return extensionOf("Photo.JPG"); }, "jpg"},
    {"ext none", [] { return extensionOf("README"); }, ""},
    {"ext trailing dot", [] { return extensionOf("name."); }, ""},
    // categoryForName.
    {"cat Photo.JPG", [] { return category("Photo.JPG"); }, "1"},
    {"cat song.mp3", [] { return category("song.mp3"); }, "2"},
    {"cat clip.ts", [] { return category("clip.ts"); }, "3"},
    {"cat backup.tar.gz", [] { return category("backup.tar.gz"); }, "4"},
    {"cat plan.tif", [] { return category("plan.tif"); }, "5"},
    {"cat logo.svg is a document", [] { return category("logo.svg"); }, "5"},
    {"cat raw.dng is a document", [] { return category("raw.dng"); }, "5"},
    {"cat README", [] { return category("README"); }, "9"},
    {"cat file named zip", [] { return category("zip"); }, "4"},
    {"cat trailing dot", [] { return category("archive.zip."); }, "9"},
    {"cat unknown", [] { return category("x.bin"); }, "9"},
    // iconForEntry: thumbnail, folder, category, extension, document, unknown.
    {"icon folder with thumbnail",
     [] { return iconForEntry(entry("f", FileCategory::None, EntryType::Folder, "http://h/t.png")); },
     "http://h/t.png"},
    {"icon folder with empty thumbnail",
     [] { return iconForEntry(entry("f", FileCategory::None, EntryType::Folder, "")); },
     "assets/images/folder.png"},
    {"icon image", [] { return iconForEntry(entry("a.png", FileCategory::Image)); }, "assets/images/img.png"},
    {"icon audio flac", [] { return iconForEntry(entry("a.flac", FileCategory::Audio)); },
     "assets/images/mp3.png"},
    {"icon audio wav", [] { return iconForEntry(entry("a.WAV", FileCategory::Audio)); },
     "assets/images/wav.png"},
    {"icon video", [] { return iconForEntry(entry("a.pdf", FileCategory::Video)); }, "assets/images/mov.png"},
    {"icon archive", [] { return iconForEntry(entry("a.zip", FileCategory::Archive)); },
     "assets/images/zip.png"},
    {"icon pdf of category 0", [] { return iconForEntry(entry("x.pdf", FileCategory::None)); },
     "assets/images/pdf.png"},
    {"icon docx of category 5", [] { return iconForEntry(entry("notes.docx", FileCategory::Document)); },
     "assets/images/doc.png"},
    {"icon xlsm", [] { return iconForEntry(entry("t.xlsm", FileCategory::Document)); },
     "assets/images/excel.png"},
    {"icon ps", [] { return iconForEntry(entry("t.ps", FileCategory::Other)); }, "assets/images/ps.png"},
    {"icon css", [] { return iconForEntry(entry("t.css", FileCategory::Document)); },
     "assets/images/html.png"},
    {"icon pptx", [] { return iconForEntry(entry("t.pptx", FileCategory::Document)); },
     "assets/images/ppt.png"},
    {"icon epub", [] { return iconForEntry(entry("t.epub", FileCategory::Document)); },
     "assets/images/epub.png"},
    {"icon md", [] { return iconForEntry(entry("t.md", FileCategory::Document)); }, "assets/images/md.png"},
    {"icon other document", [] { return iconForEntry(entry("t.json", FileCategory::Document)); },
     "assets/images/txt.png"},
    {"icon unknown", [] { return iconForEntry(entry("x.bin", FileCategory::Other)); },
     "assets/images/unknown.png"},
};

// Each row becomes a test of its own, so one wrong text does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(FileEntry, FormattingRules, ::testing::ValuesIn(kCases));

// The sizes are fixed numbers, so adding or removing an extension has to be followed by a change
// here.
TEST(ExtensionLists, HaveTheirSizesAndNoOverlap) {
    EXPECT_EQ(imageExtensions().size(), 7);
    EXPECT_EQ(audioExtensions().size(), 7);
    EXPECT_EQ(videoExtensions().size(), 11);
    EXPECT_EQ(archiveExtensions().size(), 22);
    EXPECT_EQ(documentExtensions().size(), 95);
    // The first and last entries pin both ends of the longest list, which a count alone would not
    // notice changing.
    EXPECT_EQ(documentExtensions().first(), "doc");
    EXPECT_EQ(documentExtensions().last(), "drawio");
    // The first match wins, but an overlap would mean a list is wrong.
    QSet<QString> seen;
    // The loop takes the addresses of the returned lists, so these functions have to keep
    // returning references to lists that live on, not temporaries.
    for (const QStringList* list : {&imageExtensions(), &audioExtensions(), &videoExtensions(),
                                    &archiveExtensions(), &documentExtensions()})
        for (const QString& ext : *list) {
            // One set serves all five lists and is filled after the check, so a repeat inside a
            // single list fails too.
            EXPECT_FALSE(seen.contains(ext)) << ext.toStdString();
            seen.insert(ext);
        }
}

TEST(FormatDateTime, RejectsWhatIsNotIsoWithItsOwnText) {
    // Several of these have the right shape but a wrong value: month 13, 30 February, hour 25, an
    // offset of 25 hours. "2024-05-01Z" gives a zone to a date without a time.
    for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-02-30", "2024-05-01T25:00:00",
                            "2024-05-01Z", "2024/05/01 10:00:00", "2024-05-01T10:00:00+25:00"}) {
        try {
            formatDateTime(QString::fromUtf8(bad));
            // Reached when nothing was thrown. It records the failure and lets the loop go on to
            // the other texts.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DateTimeParseError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), dateTimeParseErrorText(QString::fromUtf8(bad)));
        }
    }
    // The loop above compares the message with the function that builds it, so the wording itself
    // is pinned here.
    EXPECT_EQ(dateTimeParseErrorText("x"), "Invalid date format: \"x\"");
}

// Returned by value, so each caller may change its copy. The thumbnail is null, and the size and
// date are values whose texts the table above also covers.
ordered_json goodRecord() {
    return ordered_json::parse(R"({"ID":"42","name":"报告.pdf","type":1,"size":1536,"category":5,
        "CreatedAt":"2024-05-01T10:00:00Z","parentId":"7","thumbnail":null,"downloadUrl":null,"isDirect":0})");
}

TEST(FromRecord, ReadsEveryKeptField) {
    auto record = goodRecord();
    // Replaces the null of the good record, as otherwise a thumbnail that was not read would go
    // unnoticed.
    record["thumbnail"] = "http://h/t/1";
    const FileEntry e = fromRecord(record);
    EXPECT_EQ(e.id, "42");
    EXPECT_EQ(e.name, "报告.pdf");
    EXPECT_EQ(e.type, EntryType::File);
    EXPECT_EQ(e.size, 1536);
    EXPECT_EQ(e.sizeText, "1.50 KB");
    EXPECT_EQ(e.category, FileCategory::Document);
    EXPECT_EQ(e.createdText, "2024-05-01 10:00:00");
    EXPECT_EQ(e.thumbnail, QString("http://h/t/1"));
    EXPECT_FALSE(e.isFolder());
}

// CreatedAt is the one key with a value, since an entry without a date is refused. The thumbnail
// is left out altogether and the other kept fields are null, which covers both ways of being
// absent.
TEST(FromRecord, MissingAndNullGiveDefaults) {
    const FileEntry e = fromRecord(ordered_json::parse(R"({"CreatedAt":"2024-05-01T10:00:00Z","ID":null,
        "name":null,"type":null,"size":null,"category":null,"parentId":null,"isDirect":null})"));
    EXPECT_EQ(e.id, "");
    EXPECT_EQ(e.name, "");
    // Compared as a number: a missing type becomes 0, which is not the 1 of EntryType::File.
    EXPECT_EQ(int(e.type), 0);
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.sizeText, "-");
    EXPECT_EQ(int(e.category), 0);
    EXPECT_FALSE(e.thumbnail.has_value());
}

TEST(FromRecord, AWrongJsonTypeInAnyKeyIsAConversionError) {
    // A key of the good record, the value put in its place and the full message expected for it.
    struct Bad {
        const char* key;
        ordered_json value;
        const char* text;
    };
    // Types are not converted into each other: 1.0 is refused for an integer although it is whole,
    // and so is the text "1". 4294967296 is 2^32, which would become 0 if cut to 32 bits, so it is
    // reported as out of range. Keys that ReadsEveryKeptField does not look at, such as parentId
    // and isDirect, are checked as well.
    const Bad cases[] = {
        {"ID", 42, R"(Invalid value for "ID": expected string, got integer)"},
        {"name", 1.5, R"(Invalid value for "name": expected string, got number)"},
        {"type", "1", R"(Invalid value for "type": expected integer, got string)"},
        {"type", 1.0, R"(Invalid value for "type": expected integer, got number)"},
        {"size", "1536", R"(Invalid value for "size": expected integer, got string)"},
        {"size", true, R"(Invalid value for "size": expected integer, got boolean)"},
        {"category", ordered_json::array(), R"(Invalid value for "category": expected integer, got array)"},
        {"CreatedAt", 20240501, R"(Invalid value for "CreatedAt": expected string, got integer)"},
        {"parentId", -1, R"(Invalid value for "parentId": expected string, got integer)"},
        {"thumbnail", ordered_json::object(),
         R"(Invalid value for "thumbnail": expected string, got object)"},
        {"downloadUrl", false, R"(Invalid value for "downloadUrl": expected string, got boolean)"},
        {"isDirect", "0", R"(Invalid value for "isDirect": expected integer, got string)"},
        {"type", 4294967296LL, R"(Invalid value for "type": expected integer, got out of range)"},
    };
    for (const Bad& bad : cases) {
        // A new copy for each case; otherwise the bad value of an earlier key would remain and
        // could be reported first.
        auto record = goodRecord();
        record[bad.key] = bad.value;
        try {
            fromRecord(record);
            ADD_FAILURE() << "accepted " << bad.key << " = " << bad.value.dump();
        } catch (const FileEntryConversionError& error) {
            EXPECT_STREQ(error.what(), bad.text);
        }
    }
}

// A missing date and an unreadable one raise the same exception. A date of the wrong JSON type is
// a conversion error instead, as the table above shows with 20240501.
TEST(FromRecord, ABadOrMissingDateFailsTheEntry) {
    auto record = goodRecord();
    record.erase("CreatedAt");
    EXPECT_THROW(fromRecord(record), DateTimeParseError);
    record["CreatedAt"] = "not a date";
    EXPECT_THROW(fromRecord(record), DateTimeParseError);
}

TEST(EntriesFromData, OneBadElementFailsTheWholeAnswer) {
    ordered_json data;
    data["list"] = ordered_json::array({goodRecord(), goodRecord()});
    EXPECT_EQ(entriesFromData(data).size(), 2);
    // The first element is still good, so the exception shows that no partial list is returned.
    data["list"][1]["size"] = "big";
    EXPECT_THROW(entriesFromData(data), FileEntryConversionError);
    data["list"][1] = "not an object";
    EXPECT_THROW(entriesFromData(data), FileEntryConversionError);
    // An object without "list", no data at all and a list that is not an array are all refused,
    // while the empty array at the end is a valid answer with no entries.
    EXPECT_THROW(entriesFromData(ordered_json::object()), FileEntryConversionError);
    EXPECT_THROW(entriesFromData(std::nullopt), FileEntryConversionError);
    data["list"] = ordered_json::object();
    EXPECT_THROW(entriesFromData(data), FileEntryConversionError);
    data["list"] = ordered_json::array();
    EXPECT_TRUE(entriesFromData(data).isEmpty());
}

} // namespace
} // namespace zelvo
