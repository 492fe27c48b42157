/*
 * Keeps one upload's state and guards how it changes. Stored text becomes a record through
 * fromStoredText, and storedText gives it back, encoding again only after touch has marked a
 * change. The named steps go through moveTo first, which asks allowed, and they alter other fields
 * only once it agrees, so a refused step leaves the record as it was. Neither the steps nor edits
 * through fields mark the record, so the caller must follow them with touch. Side states travel
 * separately through readSides and writeSides.
 */
#include "transfer/upload/UploadTask.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <cmath>

namespace zelvo {

Q_LOGGING_CATEGORY(uploadTaskLog, "zelvo.upload.task")

UploadTask::UploadTask(UploadRecord record) : m_record(std::move(record)) {}

UploadTask UploadTask::fromStoredText(const QString& text) {
    UploadTask task(uploadrecord::decodeOrPlaceholder(text));
    // A record read back is stored as it was read; the placeholder is written in its own form.
    task.m_dirty = task.placeholder();
    if (!task.m_dirty)
        task.m_storedText = text;
    return task;
}

QHash<QString, UploadTask::SideState> UploadTask::readSides(const QString& text) {
    QHash<QString, SideState> sides;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so it ends as an empty hash.
    const auto all = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!all.is_object())
        return sides;
    for (const auto& [id, value] : all.items()) {
        if (!value.is_object())
            continue;
        SideState side;
        side.owner = QString::fromStdString(value.value("owner", std::string()));
        // -1 means no size was stored, as for a file not hashed yet.
        side.hashedSize = value.value("size", qint64(-1));
        side.hashedMtime = value.value("mtime", qint64(-1));
        if (value.contains("parentId") && value["parentId"].is_string()) {
            side.parentId = QString::fromStdString(value["parentId"].get<std::string>());
            side.relativePath = QString::fromStdString(value.value("path", std::string()));
        }
        side.held = value.value("held", false);
        sides.insert(QString::fromStdString(id), side);
    }
    return sides;
}

QString UploadTask::writeSides(const QList<std::shared_ptr<UploadTask>>& tasks) {
    // The ordered form keeps insertion order; the default json type would sort the ids.
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& task : tasks) {
        const auto& side = task->m_side;
        if (!side)
            continue;
        nlohmann::ordered_json value = {
            {"owner", side->owner.toStdString()}, {"size", side->hashedSize}, {"mtime", side->hashedMtime}};
        if (side->parentId) {
            value["parentId"] = side->parentId->toStdString();
            value["path"] = side->relativePath.toStdString();
        }
        // Written only when true, since readSides takes a missing key as false.
        if (side->held)
            value["held"] = true;
        // Placeholders share one id: the last one's state is kept, at the first one's place.
        all[task->id().toStdString()] = std::move(value);
    }
    return QString::fromStdString(all.dump());
}

bool UploadTask::allowed(UploadStatus from, UploadStatus to) {
    using S = UploadStatus;
    // A step to the same status passes even for complete and canceled, so its field changes run
    // again: a second fail replaces the message.
    if (from == to)
        return true;
    switch (from) {
    case S::Enqueued:
        return to == S::Running || to == S::Complete || to == S::Failed || to == S::Canceled;
    case S::Running:
    case S::Paused:
        return true;
    // A failed upload must run or be enqueued again before it can complete, so a commit answer
    // that arrives after the failure is refused.
    case S::Failed:
        return to == S::Running || to == S::Enqueued || to == S::Canceled;
    case S::Complete:
    case S::Canceled:
        return false;
    }
    return false;
}

const char* UploadTask::statusName(UploadStatus status) {
    switch (status) {
    case UploadStatus::Enqueued:
        return "enqueued";
    case UploadStatus::Running:
        return "running";
    case UploadStatus::Paused:
        return "paused";
    case UploadStatus::Complete:
        return "complete";
    case UploadStatus::Canceled:
        return "canceled";
    case UploadStatus::Failed:
        return "failed";
    }
    return "?";
}

bool UploadTask::unfinished() const {
    const auto s = m_record.status;
    return s == UploadStatus::Enqueued || s == UploadStatus::Running || s == UploadStatus::Paused ||
           s == UploadStatus::Failed;
}

bool UploadTask::placeholder() const {
    return m_record.id == QLatin1String("error");
}

bool UploadTask::adopt(const QString& uid) {
    // A side state with an empty owner counts as unowned, so adopting fills it in and keeps its
    // other values.
    if (uid.isEmpty() || !owner().isEmpty())
        return false;
    keepSide().owner = uid;
    return true;
}

// The reference points into the optional, so it must not be used after setSide has emptied it.
UploadTask::SideState& UploadTask::keepSide() {
    if (!m_side)
        m_side.emplace();
    return *m_side;
}

void UploadTask::touch(quint64 revision) {
    m_dirty = true;
    m_revision = revision;
}

const QString& UploadTask::storedText(bool* encoded) {
    // Read before the encoding below clears the flag, otherwise the caller would never see true.
    if (encoded)
        *encoded = m_dirty;
    if (m_dirty) {
        m_storedText = uploadrecord::encode(m_record);
        m_dirty = false;
    }
    return m_storedText;
}

// Compares only the latest status, so running to paused and back between two calls reports
// nothing. The listed status begins as enqueued, so a task restored as paused reports a change on
// the first call.
bool UploadTask::takeListedChange() {
    if (m_listedStatus == m_record.status)
        return false;
    m_listedStatus = m_record.status;
    return true;
}

bool UploadTask::moveTo(UploadStatus next) {
    if (!allowed(m_record.status, next)) {
        qCWarning(uploadTaskLog).noquote()
            << QStringLiteral("上传任务 %1 不能从 %2 转为 %3，已忽略")
                   .arg(m_record.id, QLatin1String(statusName(m_record.status)),
                        QLatin1String(statusName(next)));
        return false;
    }
    m_record.status = next;
    return true;
}

bool UploadTask::start() {
    if (!moveTo(UploadStatus::Running))
        return false;
    m_record.errorMessage.reset();
    // The cleared indexes are not put back in pending. With 10 chunks, 4 completed, 3 pending and
    // 3 uploading, the sets then hold 7, which runUpload sees as missing addresses. Left in place,
    // fetchOnce would skip them as still on their way and they would not be sent.
    m_record.uploadingChunks.clear();
    return true;
}

bool UploadTask::pause() {
    if (!moveTo(UploadStatus::Paused))
        return false;
    m_record.speed = 0;
    return true;
}

bool UploadTask::fail(const QString& message) {
    if (!moveTo(UploadStatus::Failed))
        return false;
    m_record.errorMessage = message;
    m_record.speed = 0;
    return true;
}

bool UploadTask::complete(const QDateTime& at) {
    if (!moveTo(UploadStatus::Complete))
        return false;
    // Set outright because an enqueued upload may complete without any chunk having been counted.
    m_record.progress = 1.0;
    m_record.uploadedBytes = m_record.totalBytes;
    m_record.speed = 0;
    m_record.errorMessage.reset();
    m_record.updatedTime = at;
    m_speedSample.reset();
    return true;
}

bool UploadTask::cancel() {
    if (!moveTo(UploadStatus::Canceled))
        return false;
    m_record.speed = 0;
    m_speedSample.reset();
    return true;
}

bool UploadTask::requeue() {
    if (!moveTo(UploadStatus::Enqueued))
        return false;
    m_record.errorMessage.reset();
    return true;
}

bool UploadTask::reopen() {
    if (!moveTo(UploadStatus::Enqueued))
        return false;
    UploadRecord& r = m_record;
    r.errorMessage.reset();
    r.storageHost.clear();
    r.uploadId.clear();
    r.encryptedFileName.clear();
    r.pendingChunks.clear();
    r.uploadingChunks.clear();
    r.completedChunks.clear();
    r.chunkUrls.clear();
    r.chunkUrlsTimestamp.reset();
    r.progress = 0;
    r.uploadedBytes = 0;
    r.speed = 0;
    // Ages are keyed by chunk index alone, so one left from the old session could let
    // addressUsable accept a chunk whose address is gone, and putChunk would then fail. The reopen
    // count is not reset here, as it has to last across sessions.
    m_addressAges.clear();
    return true;
}

bool UploadTask::tickSpeed(qint64 now) {
    if (m_record.status != UploadStatus::Running) {
        m_speedSample.reset();
        return false;
    }
    bool changed = false;
    // The first tick only takes a sample; a speed needs two. Requiring at least 1 ms keeps the
    // division below from dividing by zero.
    if (m_speedSample && now - m_speedSample->at >= 1) {
        const double seconds = double(now - m_speedSample->at) / 1000.0;
        // Negative when the host turns out to miss chunks counted as completed, since
        // uploadedBytes then drops. For example, 3000 bytes in 500 ms is 6000 per second; with a
        // shown speed of 1000 the result is 1800 + 700 = 2500, while from 0 it is 6000 at once.
        const double instantaneous = double(m_record.uploadedBytes - m_speedSample->uploadedBytes) / seconds;
        // Smoothed, so that the shown speed does not jump with every chunk that ends.
        const qint64 speed = m_record.speed != 0
                                 ? qint64(std::llround(0.3 * instantaneous + 0.7 * double(m_record.speed)))
                                 : qint64(std::llround(instantaneous));
        if (speed != m_record.speed) {
            m_record.speed = speed;
            changed = true;
        }
    }
    // Replaced on every running tick, so the next speed covers just the time since this one.
    m_speedSample = SpeedSample{m_record.uploadedBytes, now};
    return changed;
}

} // namespace zelvo
