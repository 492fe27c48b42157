/*
 * Turns the plug-in's loosely typed answers into typed download records and renders those records
 * as text. Each fromValue first insists on a map, then reads its keys through the small readers
 * above it, which separate an absent value from one of the wrong type. Integer codes pass a range
 * check before they become enumerators. A mismatch is thrown as Aria2ConversionError, so a caller
 * gets a whole record or none. No state is kept between calls.
 */
#include "transfer/download/Aria2Types.h"

#include "embedding/EncodableValue.h"

#include <array>

namespace zelvo {

using embedding::EncodableValue;

namespace {

// Indexed by enumerator position, so the order must follow Aria2DownloadEvent. The length also
// sets the highest code that enumAt accepts: an enumerator added without its name here would be
// refused.
constexpr std::array kEventNames{"onDownloadStart", "onDownloadPause",    "onDownloadStop",
                                 "onDownloadComplete", "onDownloadError", "onBtDownloadComplete"};
constexpr std::array kStatusNames{"active", "waiting", "paused", "complete", "error", "removed"};
constexpr std::array kUriStatusNames{"used", "waiting"};

// Being noreturn, it lets the readers use a pointer or optional right after their check without a
// branch of their own.
[[noreturn]] void fail(std::string_view key, std::string_view expected, const EncodableValue& got) {
    throw Aria2ConversionError("Invalid value for \"" + std::string(key) + "\": expected " +
                               std::string(expected) + ", got " + got.toDebugString());
}

// Returns its own argument, not a copy, so the result is valid only as long as the caller's value.
const EncodableValue& requireMap(const EncodableValue& value, std::string_view what) {
    if (!value.isMap())
        fail(what, "map", value);
    return value;
}

// Missing and null read as absent; any other type than the expected one fails.
std::optional<qint64> optionalInt(const EncodableValue& map, std::string_view key) {
    // The pointer is null when the key is missing, so it must be tested before isNull() is called
    // on it.
    const EncodableValue* v = map.find(key);
    if (!v || v->isNull())
        return std::nullopt;
    const auto number = v->integer();
    if (!number)
        fail(key, "integer", *v);
    return *number;
}

// Null counts as missing here too, because optionalInt folds both into nullopt; a wrong type has
// already thrown there.
qint64 requiredInt(const EncodableValue& map, std::string_view key) {
    const auto number = optionalInt(map, key);
    if (!number)
        throw Aria2ConversionError("Missing \"" + std::string(key) + "\"");
    return *number;
}

// An empty string is a present value and comes back as such, not as nullopt.
std::optional<QString> optionalText(const EncodableValue& map, std::string_view key) {
    const EncodableValue* v = map.find(key);
    if (!v || v->isNull())
        return std::nullopt;
    const auto* text = v->getIf<std::string>();
    if (!text)
        fail(key, "string", *v);
    return QString::fromStdString(*text);
}

// The list still belongs to the map; the pointer must not outlive it. Null means absent, while an
// empty list gives a valid pointer.
const embedding::EncodableList* optionalList(const EncodableValue& map, std::string_view key) {
    const EncodableValue* v = map.find(key);
    if (!v || v->isNull())
        return nullptr;
    const auto* list = v->getIf<embedding::EncodableList>();
    if (!list)
        fail(key, "list", *v);
    return list;
}

// The table is passed only so that N is deduced from it, which ties the bound to the names. With
// the two URI states, 0 and 1 pass while 2 and -1 throw.
template <typename Enum, std::size_t N>
Enum enumAt(const std::array<const char*, N>&, qint64 index, std::string_view key) {
    if (index < 0 || index >= qint64(N))
        throw Aria2ConversionError("Invalid value for \"" + std::string(key) + "\": " + std::to_string(index) +
                                   " is out of range");
    return Enum(index);
}

QString percentText(qint64 completed, qint64 total) {
    // An unknown or zero total would otherwise divide by zero.
    if (total < 1)
        return QStringLiteral("0.0");
    // Converted before dividing, as integer division would drop the fraction: 512 of 2048 gives
    // 25.0, not 0.
    return QString::number(double(completed) / double(total) * 100.0, 'f', 1);
}

} // namespace

QString toString(Aria2DownloadEvent value) {
    // The index is unchecked, so the value must be a declared enumerator; those made by enumAt
    // are.
    return QStringLiteral("Aria2DownloadEvent.") + QLatin1String(kEventNames[std::size_t(value)]);
}
QString toString(Aria2DownloadStatus value) {
    return QStringLiteral("Aria2DownloadStatus.") + QLatin1String(kStatusNames[std::size_t(value)]);
}
QString toString(Aria2UriStatus value) {
    return QStringLiteral("Aria2UriStatus.") + QLatin1String(kUriStatusNames[std::size_t(value)]);
}

// The base class is initialised first, so what() is built from both strings before they are moved
// into the members.
Aria2Exception::Aria2Exception(QString code, QString message)
    : std::runtime_error(QStringLiteral("Aria2Exception(%1: %2)").arg(code, message).toStdString()),
      m_code(std::move(code)), m_message(std::move(message)) {}

QString Aria2Exception::toString() const {
    return QStringLiteral("Aria2Exception(") + m_code + QStringLiteral(": ") + m_message + QStringLiteral(")");
}

Aria2DownloadEvent Aria2DownloadEventData::eventFromCode(qint64 code) {
    // Event codes start at 1 while the enumerators start at 0: code 1 becomes onDownloadStart, 6
    // becomes onBtDownloadComplete, and 0 turns into -1 and throws.
    return enumAt<Aria2DownloadEvent>(kEventNames, code - 1, "event");
}

QString Aria2DownloadEventData::toString() const {
    // The zelvo:: qualifier is needed because the member toString hides the free functions of that
    // name.
    return QStringLiteral("Aria2DownloadEventData(event: ") + zelvo::toString(event) + QStringLiteral(", gid: ") +
           gid + QStringLiteral(")");
}

Aria2DownloadInfo Aria2DownloadInfo::fromValue(const EncodableValue& value) {
    const EncodableValue& map = requireMap(value, "getDownloadInfo");
    Aria2DownloadInfo info;
    info.gid = optionalText(map, "gid").value_or(QString());
    // Status codes start at 0 and need no shift, unlike event codes. A missing status reads as
    // active; 6 throws.
    info.status = enumAt<Aria2DownloadStatus>(kStatusNames, optionalInt(map, "status").value_or(0), "status");
    info.totalLength = optionalInt(map, "totalLength").value_or(0);
    info.completedLength = optionalInt(map, "completedLength").value_or(0);
    info.downloadSpeed = optionalInt(map, "downloadSpeed").value_or(0);
    info.uploadSpeed = optionalInt(map, "uploadSpeed").value_or(0);
    info.errorCode = optionalInt(map, "errorCode").value_or(0);
    // Checked, not kept: an answer of another shape is a broken peer, not a download to show.
    for (const char* key : {"uploadLength", "pieceLength", "numPieces", "connections", "errorCode", "numFiles"})
        optionalInt(map, key);
    for (const char* key : {"infoHash", "following", "belongsTo", "dir"})
        optionalText(map, key);
    // The list itself may be absent, but each element must be a string, so a null inside it fails.
    if (const auto* followed = optionalList(map, "followedBy"))
        for (const auto& gid : *followed)
            if (!gid.isString())
                fail("followedBy", "string", gid);
    return info;
}

QString Aria2DownloadInfo::toString() const {
    return QStringLiteral("Aria2DownloadInfo(gid: %1, status: %2, %3%, dl: %4, ul: %5)")
        .arg(gid, zelvo::toString(status), percentText(completedLength, totalLength))
        .arg(downloadSpeed)
        .arg(uploadSpeed);
}

Aria2UriData Aria2UriData::fromValue(const EncodableValue& value) {
    const EncodableValue& map = requireMap(value, "uris");
    Aria2UriData data;
    // Kept optional so that a missing address stays distinct from an empty one; toString prints it
    // as "null".
    data.uri = optionalText(map, "uri");
    data.status = enumAt<Aria2UriStatus>(kUriStatusNames, optionalInt(map, "status").value_or(0), "status");
    return data;
}

QString Aria2UriData::toString() const {
    return QStringLiteral("Aria2UriData(uri: ") + uri.value_or(QStringLiteral("null")) + QStringLiteral(", status: ") +
           zelvo::toString(status) + QStringLiteral(")");
}

Aria2FileData Aria2FileData::fromValue(const EncodableValue& value) {
    const EncodableValue& map = requireMap(value, "getDownloadFiles");
    Aria2FileData data;
    // No default for these numbers: a missing index or length rejects the entry instead of passing
    // for a real 0.
    data.index = requiredInt(map, "index");
    data.path = optionalText(map, "path").value_or(QString());
    data.length = requiredInt(map, "length");
    data.completedLength = requiredInt(map, "completedLength");
    if (const EncodableValue* selected = map.find("selected"); selected && !selected->isNull() && !selected->isBool())
        fail("selected", "bool", *selected);
    // Each entry is converted only for its checks and the result is dropped; one bad entry fails
    // the whole file record.
    if (const auto* uris = optionalList(map, "uris"))
        for (const auto& uri : *uris)
            Aria2UriData::fromValue(uri);
    return data;
}

QString Aria2FileData::toString() const {
    return QStringLiteral("Aria2FileData(index: %1, path: %2, length: %3, completed: %4)")
        .arg(index)
        .arg(path)
        .arg(length)
        .arg(completedLength);
}

} // namespace zelvo
