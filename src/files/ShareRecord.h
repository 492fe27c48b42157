#pragma once

#include "net/ApiResult.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace zelvo {

// One share of the user's, as the share list shows it. Values are kept as sent.
struct ShareRecord {
    QString id;
    QString name;
    QString sharedText; // formatDateTime of "CreatedAt"; "" when it is missing
    QString sharePass;  // the extraction code, "" for none
    QStringList shareUrls;
    qint64 previews = 0;
    qint64 transfers = 0;
    qint64 downloads = 0;
    QString expiredAt;
    int status = 1;

    // The share's address: the first of "shareUrls", "" when there is none.
    QString address() const { return shareUrls.isEmpty() ? QString() : shareUrls.first(); }

    friend bool operator==(const ShareRecord&, const ShareRecord&) = default;
};

// Builds a record from one element of a share list's "list". A known key with another JSON type
// (or a "CreatedAt" that is not ISO-8601) throws FileEntryConversionError / DateTimeParseError,
// which fail the whole page as for file listings.
ShareRecord shareFromRecord(const nlohmann::ordered_json& record);
// The whole answer's "list"; throws FileEntryConversionError when it is missing or not an array.
QList<ShareRecord> sharesFromData(const std::optional<nlohmann::ordered_json>& data);

// The "分享状态" column: "文件被删除" (status 2), "审核未通过" (status 3), "无效的时间" (no date, the
// zero date or one that does not parse), "分享已过期", "今天失效", "N天后失效" (1 to 1000 days) or
// "永久有效". Days are counted from the end of today in local time (23:59:59.999), rounded up.
// now: the current local time (a parameter, so that tests choose it).
QString shareStatusText(int status, const QString& expiredAt,
                        const QDateTime& now = QDateTime::currentDateTime());

// The share code choices and their "isPass" values.
enum class ShareCodeChoice { None = 0, Random = 1, Custom = 2 };

// Four characters drawn uniformly from [0-9a-zA-Z].
QString randomExtractionCode();
// A custom code as sent: surrounding blanks removed; valid with 4 to 10 characters.
bool isValidCustomCode(const QString& typed);
// What the field shows while typing: no error for an empty field or a valid code.
bool customCodeLooksValid(const QString& typed);

// "复制地址": the address, then "?pwd=" and the code when there is one.
QString shareAddressWithCode(const QString& address, const QString& code);

// "确定要取消选中的 " + count + " 个分享吗？" + line break + the names joined by "、".
QString cancelSharesConfirmText(const QStringList& names);
// "确定要取消分享“" + name + "”吗？"
QString cancelShareConfirmText(const QString& name);

} // namespace zelvo
