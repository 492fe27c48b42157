/*
 * Converts download records to and from the JSON text in which they are stored. Both forms share
 * one layout: finishedObject writes the common keys and toActiveJson adds those of an unfinished
 * task. Reading mirrors this, as recordFrom builds a finished record and fromActiveJson then
 * overrides what differs. Text that does not parse, lacks a required key or holds a wrong type
 * ends in an exception, so the caller gets no half-filled record.
 */
#include "transfer/download/DownloadRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace zelvo {

using nlohmann::ordered_json;

namespace {

// Local date-time without a zone offset, as the stored records have always been written.
std::string localIso(const QDateTime& at) {
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

ordered_json finishedObject(const DownloadRecord& r) {
    ordered_json o;
    o["taskId"] = r.taskId.toStdString();
    o["fileId"] = r.file.id.toStdString();
    o["fileName"] = r.file.name.toStdString();
    // Enums are stored as their numbers, so renumbering EntryType or FileCategory would change the
    // meaning of records already on disk.
    o["fileType"] = int(r.file.type);
    o["fileCategory"] = int(r.file.category);
    o["totalBytes"] = r.totalBytes;
    o["localPath"] = r.localPath.toStdString();
    // An absent value is written as null; the is_string tests in recordFrom treat null and a
    // missing key alike.
    o["completedAt"] = r.completedAt ? ordered_json(localIso(*r.completedAt)) : ordered_json(nullptr);
    o["thumbnail"] = r.file.thumbnail ? ordered_json(r.file.thumbnail->toStdString()) : ordered_json(nullptr);
    o["owner"] = r.owner.toStdString();
    return o;
}

// Throws when the key is missing or its value is not a string, so optional keys are tested before
// this is called.
QString text(const ordered_json& o, const char* key) {
    return QString::fromStdString(o.at(key).get<std::string>());
}

DownloadRecord recordFrom(const ordered_json& o, const QDateTime& now) {
    static const char* required[] = {"taskId", "fileId", "fileName", "fileType", "fileCategory", "totalBytes",
                                     "localPath"};
    if (!o.is_object())
        throw std::runtime_error("not an object");
    for (const char* key : required)
        if (!o.contains(key))
            throw std::runtime_error(std::string("missing ") + key);
    DownloadRecord r;
    r.taskId = text(o, "taskId");
    r.file.id = text(o, "fileId");
    r.file.name = text(o, "fileName");
    r.file.type = EntryType(o.at("fileType").get<int>());
    r.file.category = FileCategory(o.at("fileCategory").get<int>());
    r.totalBytes = o.at("totalBytes").get<qint64>();
    // The file size has no key of its own and is taken from totalBytes.
    r.file.size = r.totalBytes;
    r.file.sizeText = formatSize(r.totalBytes);
    if (o.contains("thumbnail") && o["thumbnail"].is_string())
        r.file.thumbnail = text(o, "thumbnail");
    r.localPath = text(o, "localPath");
    // Stored before tasks had owners: the manager gives it to the first account that signs in.
    if (o.contains("owner") && o["owner"].is_string())
        r.owner = text(o, "owner");
    // The finished form stores neither progress nor bytes received, so both are set to full here;
    // fromActiveJson replaces them.
    r.downloadedBytes = r.totalBytes;
    r.status = DownloadStatus::completed;
    r.progress = 1.0;
    r.createdAt = now;
    if (o.contains("completedAt") && o["completedAt"].is_string()) {
        // The text carries no zone offset, so it is read as local time, matching localIso.
        const QDateTime at = QDateTime::fromString(text(o, "completedAt"), Qt::ISODateWithMs);
        if (!at.isValid())
            throw std::runtime_error("bad completedAt");
        // The finished form has no creation time; the completion time stands in for it, or now
        // when that is absent too.
        r.createdAt = at;
        r.completedAt = at;
    }
    return r;
}

} // namespace

QString DownloadRecord::toFinishedJson() const {
    return QString::fromStdString(finishedObject(*this).dump());
}

DownloadRecord DownloadRecord::fromFinishedJson(const QString& json, const QDateTime& now) {
    return recordFrom(ordered_json::parse(json.toStdString()), now);
}

QString DownloadRecord::toActiveJson() const {
    ordered_json o = finishedObject(*this);
    o["outputName"] = outputName.toStdString();
    o["downloadedBytes"] = downloadedBytes;
    o["createdAt"] = localIso(createdAt);
    o["paused"] = userPaused;
    return QString::fromStdString(o.dump());
}

DownloadRecord DownloadRecord::fromActiveJson(const QString& json, const QDateTime& now) {
    const ordered_json o = ordered_json::parse(json.toStdString());
    DownloadRecord r = recordFrom(o, now);
    r.outputName = text(o, "outputName");
    // An empty name would make the joined path the directory itself.
    if (r.outputName.isEmpty())
        throw std::runtime_error("empty outputName");
    r.downloadedBytes = o.at("downloadedBytes").get<qint64>();
    r.createdAt = QDateTime::fromString(text(o, "createdAt"), Qt::ISODateWithMs);
    r.completedAt.reset();
    // Stored before the pause was kept: it comes back paused, as such records always did.
    r.userPaused = !o.contains("paused") || !o["paused"].is_boolean() || o["paused"].get<bool>();
    // A task that was downloading when stored comes back as waiting, since no transfer is running
    // for it yet.
    r.status = r.userPaused ? DownloadStatus::paused : DownloadStatus::waiting;
    // 50 of 200 bytes gives 0.25; an unknown total of 0 gives 0.0 rather than a division by zero,
    // and a count above the total is held at 1.0.
    r.progress =
        r.totalBytes > 0 ? std::clamp(double(r.downloadedBytes) / double(r.totalBytes), 0.0, 1.0) : 0.0;
    r.detached = true;
    return r;
}

} // namespace zelvo
