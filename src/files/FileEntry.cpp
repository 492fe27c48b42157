/*
 * Turns the JSON of a listing answer into FileEntry values, and supplies the category, icon and
 * display-text rules that go with them. An answer passes from entriesFromData through fromRecord
 * to convertRecord, which reads each key through RecordReader and then calls formatSize and
 * formatDateTime, so the texts are computed once per entry. A value that cannot be read leaves as
 * an exception and no partial entry or list comes back. The remaining functions depend only on
 * their arguments and on constant tables built on first use.
 */
#include "files/FileEntry.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <limits>

namespace zelvo {

namespace {

// Names the JSON type for error texts. The integer test must precede the number test, because
// is_number() is also true for integers and would report them as "number".
template <typename Json> QString jsonTypeName(const Json& value) {
    if (value.is_null())
        return QStringLiteral("null");
    if (value.is_boolean())
        return QStringLiteral("boolean");
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number())
        return QStringLiteral("number");
    if (value.is_string())
        return QStringLiteral("string");
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_object())
        return QStringLiteral("object");
    return QStringLiteral("binary");
}

[[noreturn]] void throwConversion(const QString& key, const QString& expected, const QString& actual) {
    throw FileEntryConversionError(conversionErrorText(key, expected, actual).toStdString());
}

// Reads the records' keys with the table's rules: a missing key or null gives the default, a
// present value must have the key's JSON type.
template <typename Json> class RecordReader {
public:
    // Keeps a reference, not a copy, so the record must outlive the reader and the pointers
    // present() returns.
    explicit RecordReader(const Json& record) : m_record(record) {}

    const Json* present(const char* key) const {
        const auto it = m_record.find(key);
        if (it == m_record.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    // A present but empty string gives an engaged optional holding "", distinct from nullopt;
    // FileEntry::hasThumbnail therefore tests for both.
    std::optional<QString> text(const char* key) const {
        const Json* value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            throwConversion(QString::fromUtf8(key), QStringLiteral("string"), jsonTypeName(*value));
        return QString::fromStdString(value->template get<std::string>());
    }

    qint64 integer(const char* key) const {
        const Json* value = present(key);
        if (!value)
            return 0;
        // A float is refused even when its value is whole: 1.0 is reported as "number".
        if (!value->is_number_integer())
            throwConversion(QString::fromUtf8(key), QStringLiteral("integer"), jsonTypeName(*value));
        // The library stores large positive integers as unsigned 64-bit. Without this test
        // 9223372036854775808, one above the qint64 maximum, would convert to a negative number.
        if (value->is_number_unsigned() &&
            value->template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throwConversion(QString::fromUtf8(key), QStringLiteral("integer"),
                            QStringLiteral("out of range"));
        return value->template get<qint64>();
    }

    // Enumerations travel as small integers; anything beyond int is not one of them.
    int smallInteger(const char* key) const {
        const qint64 value = integer(key);
        // Narrowing needs its own check: 2147483648 passes integer() but would wrap to a negative
        // int in the cast.
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            throwConversion(QString::fromUtf8(key), QStringLiteral("integer"),
                            QStringLiteral("out of range"));
        return int(value);
    }

private:
    const Json& m_record;
};

// The order of the reads decides which error is reported when several keys are bad. "CreatedAt" is
// only type-checked among them and parsed at the end, so a wrong type in any key is reported
// before an unreadable date.
template <typename Json> FileEntry convertRecord(const Json& record) {
    if (!record.is_object())
        throwConversion(QStringLiteral("record"), QStringLiteral("object"), jsonTypeName(record));
    RecordReader<Json> read(record);
    FileEntry entry;
    entry.id = read.text("ID").value_or(QString());
    entry.name = read.text("name").value_or(QString());
    // The enum has int as its underlying type, so an unlisted number such as 7 is kept as it is
    // and simply matches none of the named values.
    entry.type = static_cast<EntryType>(read.smallInteger("type"));
    entry.size = read.integer("size");
    entry.category = static_cast<FileCategory>(read.smallInteger("category"));
    const QString created = read.text("CreatedAt").value_or(QString());
    // Validated for their type and then not kept.
    read.text("parentId");
    // Stays optional instead of falling back to an empty string, so a missing thumbnail remains
    // distinguishable.
    entry.thumbnail = read.text("thumbnail");
    read.text("downloadUrl");
    read.integer("isDirect");

    entry.sizeText = formatSize(entry.size);
    entry.createdText = formatDateTime(created);
    return entry;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// The factors are 64-bit because kGiB times 1024 is 1099511627776, far beyond a 32-bit int.
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;
constexpr qint64 kTiB = 1024 * kGiB;

QString asset(const char* name) {
    return QStringLiteral("assets/images/") + QString::fromLatin1(name) + QStringLiteral(".png");
}

} // namespace

QString conversionErrorText(const QString& key, const QString& expected, const QString& actual) {
    // The three-argument arg() substitutes in one pass, so a "%2" inside key is left alone rather
    // than replaced.
    return QStringLiteral("Invalid value for \"%1\": expected %2, got %3").arg(key, expected, actual);
}

QString dateTimeParseErrorText(const QString& input) {
    return QStringLiteral("Invalid date format: \"%1\"").arg(input);
}

const QStringList& imageExtensions() {
    // Built once on first call and kept until the process ends, so callers may hold the returned
    // reference; the other extension lists work the same way.
    static const QStringList list{"jpg", "jpeg", "png", "gif", "bmp", "webp", "ico"};
    return list;
}

const QStringList& audioExtensions() {
    static const QStringList list{"mp3", "wav", "flac", "aac", "ogg", "wma", "m4a"};
    return list;
}

const QStringList& videoExtensions() {
    static const QStringList list{"mp4",  "avi", "mov", "mkv", "wmv", "flv",
                                  "webm", "m4v", "3gp", "ts",  "rmvb"};
    return list;
}

const QStringList& archiveExtensions() {
    static const QStringList list{"zip",  "rar", "7z",  "tar",  "gz",  "bz2", "xz",  "lz",
                                  "lzma", "z",   "arj", "cab",  "rpm", "pkg", "img", "nrg",
                                  "jar",  "war", "tgz", "tbz2", "txz", "taz"};
    return list;
}

const QStringList& documentExtensions() {
    static const QStringList list{
        "doc",  "docx", "xls",  "xlsx",  "xlsm",  "ppt",  "pptx", "csv",  "tsv",   "dotm", "xlt",   "xltm",
        "dot",  "dotx", "xlam", "xla",   "pages", "wps",  "dps",  "et",   "ett",   "wpt",  "odt",   "ods",
        "ots",  "odp",  "six",  "ott",   "fodt",  "fods", "vsd",  "vsdx", "wmf",   "emf",  "psd",   "eps",
        "pdf",  "ofd",  "rtf",  "xmind", "bpmn",  "eml",  "epub", "obj",  "3ds",   "stl",  "ply",   "gltf",
        "glb",  "off",  "3dm",  "fbx",   "dae",   "wrl",  "3mf",  "ifc",  "brep",  "step", "fcstd", "bim",
        "dwg",  "dxf",  "dwf",  "iges",  "igs",   "dwt",  "dng",  "dwfx", "cf2",   "plt",  "txt",   "xml",
        "md",   "java", "php",  "py",    "js",    "css",  "html", "htm",  "xhtml", "log",  "ini",   "cfg",
        "conf", "json", "yaml", "yml",   "sql",   "tif",  "tiff", "tga",  "svg",   "dcm",  "drawio"};
    return list;
}

FileEntry fromRecord(const nlohmann::ordered_json& record) {
    return convertRecord(record);
}

FileEntry fromRecord(const nlohmann::json& record) {
    return convertRecord(record);
}

QList<FileEntry> entriesFromData(const std::optional<nlohmann::ordered_json>& data) {
    if (!data || !data->is_object())
        throwConversion(QStringLiteral("data"), QStringLiteral("object"),
                        data ? jsonTypeName(*data) : QStringLiteral("null"));
    // A missing "list" is reported as "null", the same text an explicit null gets from the array
    // check below.
    const auto it = data->find("list");
    if (it == data->end())
        throwConversion(QStringLiteral("list"), QStringLiteral("array"), QStringLiteral("null"));
    if (!it->is_array())
        throwConversion(QStringLiteral("list"), QStringLiteral("array"), jsonTypeName(*it));
    QList<FileEntry> entries;
    // Reserving the full count up front avoids repeated reallocation while a long listing is
    // converted.
    entries.reserve(qsizetype(it->size()));
    for (const auto& record : *it)
        entries.append(fromRecord(record));
    return entries;
}

QString extensionOf(const QString& name) {
    // "a.tar.gz" gives "gz", and ".profile" gives "profile" because a leading dot counts like any
    // other.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1).toLower();
}

// Without a dot lastIndexOf gives -1, so mid(0) takes the whole name; with a trailing dot the
// piece is empty and the answer is Other. extensionOf differs in the first case, where it returns
// "".
FileCategory categoryForName(const QString& name) {
    // Everything after the last dot, or the whole name when it has none.
    const QString piece = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (piece.isEmpty())
        return FileCategory::Other;
    if (imageExtensions().contains(piece))
        return FileCategory::Image;
    if (audioExtensions().contains(piece))
        return FileCategory::Audio;
    if (videoExtensions().contains(piece))
        return FileCategory::Video;
    if (archiveExtensions().contains(piece))
        return FileCategory::Archive;
    if (documentExtensions().contains(piece))
        return FileCategory::Document;
    return FileCategory::Other;
}

QString iconForEntry(const FileEntry& entry) {
    if (entry.hasThumbnail())
        return *entry.thumbnail;
    return typeIconForEntry(entry);
}

// The folder test comes first, then the service's category, and the extension decides only where
// the category leaves the choice open. A "x.pdf" sent as Image therefore gets the image icon.
QString typeIconForEntry(const FileEntry& entry) {
    if (entry.isFolder())
        return asset("folder");
    const QString x = extensionOf(entry.name);
    switch (entry.category) {
    case FileCategory::Image:
        return asset("img");
    case FileCategory::Audio:
        // Audio other than wav, flac for instance, shares the mp3 icon.
        return x == QLatin1String("wav") ? asset("wav") : asset("mp3");
    case FileCategory::Video:
        return asset("mov");
    case FileCategory::Archive:
        return asset("zip");
    // Document, Other, None and unlisted numbers go on to the extension table, so a "x.pdf" with
    // category 0 still gets the pdf icon.
    default:
        break;
    }
    static const std::pair<QStringList, const char*> kByExtension[] = {
        {{"xls", "xlsx", "xlsm"}, "excel"},
        {{"pdf"}, "pdf"},
        {{"doc", "docx", "dot", "dotm"}, "doc"},
        {{"ps"}, "ps"},
        {{"html", "css", "js"}, "html"},
        {{"ppt", "pptx"}, "ppt"},
        {{"epub"}, "epub"},
        {{"md"}, "md"},
    };
    for (const auto& [extensions, icon] : kByExtension)
        if (extensions.contains(x))
            return asset(icon);
    // Reached when no extension matched: a document such as "notes.txt" gets the text icon,
    // anything else the unknown one.
    return entry.category == FileCategory::Document ? asset("txt") : asset("unknown");
}

// Each limit is exclusive: 1023 gives "1023 B", 1024 gives "1.00 KB" and 1536 gives "1.50 KB".
// Terabytes are the last unit, so larger sizes just grow in number.
QString formatSize(qint64 bytes) {
    if (bytes == 0)
        return QStringLiteral("-");
    if (bytes < kKiB)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < kMiB)
        return fixed(double(bytes) / double(kKiB), 2) + QStringLiteral(" KB");
    if (bytes < kGiB)
        return fixed(double(bytes) / double(kMiB), 2) + QStringLiteral(" MB");
    if (bytes < kTiB)
        return fixed(double(bytes) / double(kGiB), 2) + QStringLiteral(" GB");
    return fixed(double(bytes) / double(kTiB), 2) + QStringLiteral(" TB");
}

// Unlike formatSize, zero is shown as a number and gigabytes are the last unit, so 2 TiB per
// second reads "2048.0 GB/s".
QString formatRate(double x) {
    if (x < double(kKiB))
        return fixed(x, 1) + QStringLiteral(" B/s");
    if (x < double(kMiB))
        return fixed(x / double(kKiB), 1) + QStringLiteral(" KB/s");
    if (x < double(kGiB))
        return fixed(x / double(kMiB), 1) + QStringLiteral(" MB/s");
    return fixed(x / double(kGiB), 1) + QStringLiteral(" GB/s");
}

QString formatShortSize(double bytes) {
    if (bytes < double(kKiB))
        return fixed(bytes, 1) + QStringLiteral(" B");
    if (bytes < double(kMiB))
        return fixed(bytes / double(kKiB), 1) + QStringLiteral(" KB");
    if (bytes >= double(kGiB))
        return fixed(bytes / double(kGiB), 1) + QStringLiteral(" GB");
    // The unit is chosen before rounding, so one byte under a gibibyte is still in megabytes and
    // reads "1024.0 MB".
    return fixed(bytes / double(kMiB), 1) + QStringLiteral(" MB");
}

QString formatDateTime(const QString& iso) {
    // Date, optional time (after "T" or a blank) with optional seconds and fraction, optional
    // "Z" or numeric offset.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
                       R"(\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$)"));
    // Groups 1 to 3 hold the date, 4 to 6 the time, 7 the fraction, which is dropped, 8 the "Z",
    // and 9 to 11 the offset's sign, hours and minutes. Matching ignores surrounding blanks, while
    // error texts quote the input untrimmed.
    const auto m = pattern.match(iso.trimmed());
    const bool hasTime = m.hasMatch() && !m.captured(4).isEmpty();
    // The pattern alone would accept a zone directly after a date, as in "2024-05-01Z"; these two
    // flags let the check below refuse it.
    const bool hasZone = m.hasMatch() && (!m.captured(8).isEmpty() || !m.captured(9).isEmpty());
    if (!m.hasMatch() || (hasZone && !hasTime))
        throw DateTimeParseError(dateTimeParseErrorText(iso).toStdString());

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Absent seconds capture as an empty string, which toInt() turns into 0, so "10:15" becomes
    // 10:15:00.
    const QTime time =
        hasTime ? QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()) : QTime(0, 0, 0);
    // The pattern checks only digit counts; this rejects impossible values such as 2024-02-30 or
    // hour 24.
    if (!date.isValid() || !time.isValid())
        throw DateTimeParseError(dateTimeParseErrorText(iso).toStdString());

    // Using UTC for every input keeps the machine's local zone and its clock changes out of the
    // result. Text without a zone, or with "Z", comes out with its digits unchanged.
    QDateTime moment(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            throw DateTimeParseError(dateTimeParseErrorText(iso).toStdString());
        // For "2024-05-01T01:30:00+08:00" the offset is 28800 seconds; subtracting it gives
        // 2024-04-30 17:30:00, so the date can change too. A "-" sign makes the offset negative
        // and moves the time forward.
        const int offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
        // The wall time minus its offset is the time in UTC.
        moment = moment.addSecs(-offset);
    }
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace zelvo
