#pragma once

#include "files/FileEntry.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace zelvo {

enum class DownloadStatus { waiting, downloading, paused, completed, failed };

// One download task as the lists show it. A value: changes are copies with fields replaced.
struct DownloadRecord {
    QString taskId; // the engine's gid text
    FileEntry file;
    QString localPath; // the directory the file is written into
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    DownloadStatus status = DownloadStatus::waiting;
    double progress = 0.0;
    QString speedText;
    // Bytes per second at the last poll (not stored).
    double speed = 0.0;
    QDateTime createdAt;
    std::optional<QDateTime> completedAt;
    // The output name inside localPath. Kept so that a task brought back after a restart continues
    // into the same file.
    QString outputName;
    // The account (uid) that started the task; empty in records stored before tasks had owners.
    QString owner;
    // The user paused it: a task brought back after a restart stays paused, the others continue.
    bool userPaused = false;
    // Brought back from an earlier run and not yet handed to the engine again: the engine does
    // not know taskId, so polls leave the record alone until the user resumes it.
    bool detached = false;

    bool operator==(const DownloadRecord&) const = default;

    // The persisted form of a finished record (the keys of "completed_download_tasks").
    QString toFinishedJson() const;
    // Throws std::exception when the text does not decode or lacks a required key.
    static DownloadRecord fromFinishedJson(const QString& text, const QDateTime& now);

    // The persisted form of an unfinished record ("active_download_tasks"): the finished form plus
    // the output name, the bytes downloaded so far and whether the user paused it. Both forms
    // carry "owner"; records written before it existed load with an empty owner.
    QString toActiveJson() const;
    static DownloadRecord fromActiveJson(const QString& text, const QDateTime& now);
};

} // namespace zelvo

Q_DECLARE_METATYPE(zelvo::DownloadRecord)
