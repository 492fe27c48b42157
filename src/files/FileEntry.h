#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace zelvo {

// The id of the root of the user's drive, sent as "parentId" for the root, for searches and as
// the folder picker's start; shown under kRootFolderName.
inline constexpr char kRootFolderId[] = "-1";
inline constexpr char kRootFolderName[] = "全部文件";

// Every test in the client tells folders (2) from anything else (a file). Values read from the
// service are kept as sent, so an entry may hold 0 or another number.
enum class EntryType : int {
    None = 0,
    File = 1,
    Folder = 2,
};

// The service's content category. 0 (missing) behaves like Other everywhere.
enum class FileCategory : int {
    None = 0,
    Image = 1,
    Audio = 2,
    Video = 3,
    Archive = 4,
    Document = 5,
    Other = 9,
};

// One cloud item as every list shows it. Immutable once built; lists own their entries and hand
// them on by value.
struct FileEntry {
    QString id;
    QString name;
    EntryType type = EntryType::None;
    QString sizeText; // formatSize(size)
    qint64 size = 0;
    FileCategory category = FileCategory::None;
    QString createdText; // formatDateTime of the record's "CreatedAt"
    std::optional<QString> thumbnail;

    bool isFolder() const { return type == EntryType::Folder; }
    // True when iconForEntry answers the thumbnail address (show it as a network image).
    bool hasThumbnail() const { return thumbnail && !thumbnail->isEmpty(); }

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

} // namespace zelvo

// Moved bit for bit when a list of entries grows: a folder's listing reaches 100,000 entries, and
// copying each entry at every doubling held the UI thread for 24-36 ms.
Q_DECLARE_TYPEINFO(zelvo::FileEntry, Q_RELOCATABLE_TYPE);

namespace zelvo {

// A listing answer that cannot be read: a key of a FileEntryRecord with the wrong JSON type, a
// record that is not an object, or a "list" that is missing or not an array. what() is UTF-8
// and is what a failed listing shows after "Error: ".
class FileEntryConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A date-time text that is not ISO-8601 (an empty or missing "CreatedAt" included).
class DateTimeParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of the two errors above, for the given key / JSON type names / input.
// conversionErrorText("size", "integer", "string") ==
//   "Invalid value for \"size\": expected integer, got string"
// dateTimeParseErrorText("x") == "Invalid date format: \"x\""
QString conversionErrorText(const QString& key, const QString& expected, const QString& actual);
QString dateTimeParseErrorText(const QString& input);

// Lower-case extension lists, compared for exact equality.
const QStringList& imageExtensions();    // 7
const QStringList& audioExtensions();    // 7
const QStringList& videoExtensions();    // 11
const QStringList& archiveExtensions();  // 22
const QStringList& documentExtensions(); // 95

// Builds an entry from one element of a listing's "list". Throws FileEntryConversionError for a
// wrong JSON type in any known key, DateTimeParseError for a bad or missing "CreatedAt".
FileEntry fromRecord(const nlohmann::ordered_json& record);
FileEntry fromRecord(const nlohmann::json& record);
// Converts a whole answer's "list" at once; one bad element fails the whole answer. Throws
// FileEntryConversionError when data is absent or "list" is missing or not an array.
QList<FileEntry> entriesFromData(const std::optional<nlohmann::ordered_json>& data);

// The text after the last ".", lower-cased; "" when there is no dot or it is the last character.
QString extensionOf(const QString& name);
// The category of a local file, from its last dot-separated piece (a name without a dot is taken
// whole, so a file named "zip" is an archive).
FileCategory categoryForName(const QString& name);
// The thumbnail address when the entry has one, otherwise one of the asset paths
// "assets/images/<name>.png" (relative; the caller maps it to its resource prefix).
QString iconForEntry(const FileEntry& entry);
// The asset iconForEntry would answer if the entry had no thumbnail: what stands for it while its
// thumbnail loads or when it failed, and where rows show no thumbnails.
QString typeIconForEntry(const FileEntry& entry);

// Sizes in every list: "-" for 0, "512 B", "1.50 KB" ... "1.00 TB" (units of 1024, two decimals).
QString formatSize(qint64 bytes);
// Download rates: "0.0 B/s", "1.5 KB/s" ... "GB/s" (one decimal).
QString formatRate(double bytesPerSecond);
// Upload rates (the caller appends "/s"): "512.0 B", "1.5 KB", "1024.0 MB", "5.0 GB".
QString formatShortSize(double bytes);
// "yyyy-MM-dd HH:mm:ss" of an ISO-8601 text; values with "Z" or an offset are shown in UTC,
// values without a zone as written. Throws DateTimeParseError.
QString formatDateTime(const QString& iso);

} // namespace zelvo
