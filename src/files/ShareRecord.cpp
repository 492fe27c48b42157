/*
 * Turns the JSON of a share list into ShareRecord values and builds the texts shown for them.
 * sharesFromData checks the outer shape and passes each element to shareFromRecord, which reads
 * its keys through present, text and integer. Those give a default for a missing or null key and
 * throw through wrongType for a wrong type, so one bad record ends the whole list. The remaining
 * functions work from their arguments alone, except the random code, which draws on Qt's global
 * generator.
 */
#include "files/ShareRecord.h"

#include "files/FileEntry.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace zelvo {

namespace {

using nlohmann::ordered_json;

QString typeName(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
        return QStringLiteral("null");
    case ordered_json::value_t::boolean:
        return QStringLiteral("boolean");
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
        return QStringLiteral("integer");
    case ordered_json::value_t::number_float:
        return QStringLiteral("number");
    case ordered_json::value_t::string:
        return QStringLiteral("string");
    case ordered_json::value_t::array:
        return QStringLiteral("array");
    case ordered_json::value_t::object:
        return QStringLiteral("object");
    default:
        return QStringLiteral("binary");
    }
}

[[noreturn]] void wrongType(const char* key, const char* expected, const ordered_json& value) {
    throw FileEntryConversionError(
        conversionErrorText(QString::fromUtf8(key), QString::fromUtf8(expected), typeName(value))
            .toStdString());
}

// Missing and null give the default; a present value must have the key's type.
const ordered_json* present(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    // The pointer refers into record, so it may be used only while that JSON value lives.
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

QString text(const ordered_json& record, const char* key) {
    const ordered_json* value = present(record, key);
    if (!value)
        return QString();
    if (!value->is_string())
        wrongType(key, "string", *value);
    return QString::fromStdString(value->get<std::string>());
}

qint64 integer(const ordered_json& record, const char* key, qint64 fallback = 0) {
    const ordered_json* value = present(record, key);
    if (!value)
        return fallback;
    // is_number_integer is true for unsigned numbers too, hence the second test:
    // 9223372036854775808 is one above the largest qint64 and would come out negative. A float is
    // refused even when whole, such as 3.0.
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() &&
         value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        wrongType(key, "integer", *value);
    return value->get<qint64>();
}

const QString kZeroDate = QStringLiteral("0001-01-01T00:00:00Z");
constexpr qint64 kDayMs = 86400000;

} // namespace

ShareRecord shareFromRecord(const ordered_json& record) {
    if (!record.is_object())
        wrongType("record", "object", record);
    ShareRecord share;
    share.id = text(record, "ID");
    share.name = text(record, "name");
    const QString created = text(record, "CreatedAt");
    share.sharedText = created.isEmpty() ? QString() : formatDateTime(created);
    // Called for its type check alone: the value is not kept, but a shareCode that is not a string
    // still fails the record. isPass and expireTime below are handled the same way.
    text(record, "shareCode");
    share.sharePass = text(record, "sharePass");
    if (const ordered_json* urls = present(record, "shareUrls")) {
        if (!urls->is_array())
            wrongType("shareUrls", "array", *urls);
        for (const auto& url : *urls) {
            if (!url.is_string())
                wrongType("shareUrls", "string", url);
            share.shareUrls.append(QString::fromStdString(url.get<std::string>()));
        }
    }
    integer(record, "isPass");
    integer(record, "expireTime");
    share.previews = integer(record, "sharePreviews");
    share.transfers = integer(record, "shareTransfers");
    share.downloads = integer(record, "shareDowns");
    share.expiredAt = text(record, "expiredAt");
    const qint64 status = integer(record, "status", 1);
    // Checked before the narrowing: 4294967298 cast to int would become 2 and show the share as
    // deleted.
    if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
        wrongType("status", "integer", record["status"]);
    share.status = int(status);
    return share;
}

QList<ShareRecord> sharesFromData(const std::optional<ordered_json>& data) {
    // Absent data is passed on as a default-constructed JSON value, which is null, so the error
    // text names "null" as the type found.
    if (!data || !data->is_object())
        wrongType("data", "object", data ? *data : ordered_json());
    const auto it = data->find("list");
    if (it == data->end() || !it->is_array())
        wrongType("list", "array", it == data->end() ? ordered_json() : *it);
    QList<ShareRecord> shares;
    shares.reserve(qsizetype(it->size()));
    for (const auto& record : *it)
        shares.append(shareFromRecord(record));
    return shares;
}

QString shareStatusText(int status, const QString& expiredAt, const QDateTime& now) {
    const QString invalid = QStringLiteral("无效的时间");
    // Statuses 2 and 3 decide before the date is looked at, so their texts appear even with an
    // empty or unreadable expiry.
    if (status == 2)
        return QStringLiteral("文件被删除");
    if (status == 3)
        return QStringLiteral("审核未通过");
    // The zero date is a well-formed date, so it is caught here as text; parsed, it would count as
    // long expired instead of invalid.
    if (expiredAt.isEmpty() || expiredAt == kZeroDate)
        return invalid;
    const QDateTime parsed = QDateTime::fromString(expiredAt, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return invalid;
    const QDateTime expiry = parsed.toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const QDateTime endOfToday(localNow.date(), QTime(23, 59, 59, 999), Qt::LocalTime);
    // With now at 15:00 on 10 May, an expiry at 10:00 on 11 May lies about 0.42 days after the end
    // of today and gives 1. One at 20:00 on 10 May lies about 0.17 days before it and rounds up to
    // 0, and one at 20:00 on 9 May gives -1.
    const double days = std::ceil(double(endOfToday.msecsTo(expiry)) / double(kDayMs));
    // Converting a double outside int's range is undefined, so the limits are tested before the
    // cast.
    if (!std::isfinite(days) || days < double(std::numeric_limits<int>::min()) ||
        days > double(std::numeric_limits<int>::max()))
        return invalid;
    const int wholeDays = int(days);
    if (wholeDays < 0)
        return QStringLiteral("分享已过期");
    // Zero covers the whole of today, past hours included, so the clock time decides between
    // expiring today and expired.
    if (wholeDays == 0)
        return localNow < expiry ? QStringLiteral("今天失效") : QStringLiteral("分享已过期");
    if (wholeDays <= 1000)
        return QString::number(wholeDays) + QStringLiteral("天后失效");
    return QStringLiteral("永久有效");
}

QString randomExtractionCode() {
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString code;
    // bounded(62) yields 0 to 61, which covers the 10 digits and 52 letters and leaves out the
    // array's terminating null.
    for (int i = 0; i < 4; ++i)
        code.append(QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]));
    return code;
}

bool isValidCustomCode(const QString& typed) {
    // Only outer blanks are dropped: " ab12 " counts 4 and passes, while a blank between
    // characters counts as one.
    const qsizetype length = typed.trimmed().size();
    return length >= 4 && length <= 10;
}

bool customCodeLooksValid(const QString& typed) {
    // A field holding only blanks counts as empty here, although isValidCustomCode refuses it.
    return typed.trimmed().isEmpty() || isValidCustomCode(typed);
}

QString shareAddressWithCode(const QString& address, const QString& code) {
    return code.isEmpty() ? address : address + QStringLiteral("?pwd=") + code;
}

QString cancelSharesConfirmText(const QStringList& names) {
    return QStringLiteral("确定要取消选中的 ") + QString::number(names.size()) +
           QStringLiteral(" 个分享吗？\n") + names.join(QStringLiteral("、"));
}

QString cancelShareConfirmText(const QString& name) {
    return QStringLiteral("确定要取消分享“") + name + QStringLiteral("”吗？");
}

} // namespace zelvo
