#pragma once

#include "transfer/upload/UploadRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zelvo {

// One upload: the record the lists show, the account it belongs to, what is kept beside the record,
// its stored form and the steps of its life. The record's status is the task's state; it changes
// only through the steps below, and a step that does not fit is refused (logged, nothing changed),
// so that a late answer cannot bring back an upload that has moved on.
//
// Life of an upload:
//   enqueued --> running <--> paused          failed --> running (its session still open)
//   running | paused | failed --> enqueued    (prepared again: a restart, a dropped session)
//   enqueued | running | paused --> complete  (the host committed it)
//   enqueued | running | paused | failed --> failed | canceled
// Complete and canceled are ends: nothing leaves them.
class UploadTask {
public:
    // What the stored record form has no place for, kept under a key of its own.
    struct SideState {
        QString owner; // the uid of the account that created the record
        qint64 hashedSize = -1;
        qint64 hashedMtime = -1; // ms since the epoch of the file when it was hashed
        // Where the file goes on the drive, for a preparation that starts again after a restart or
        // a change of account; none in records made before it was kept.
        std::optional<QString> parentId;
        QString relativePath;
        // Stopped by a change of account or by the end of the process, not by the user: continues
        // when its owner is signed in.
        bool held = false;
    };
    // When a chunk address was fetched (monotonic ms) and how long it may be used.
    struct AddressAge {
        qint64 fetchedAt = 0;
        qint64 usableFor = 0;
    };

    explicit UploadTask(UploadRecord record);

    // A stored text as it was read: it is written back as it is until the record changes. A text
    // that cannot be read becomes the placeholder, written in the placeholder's own form.
    static UploadTask fromStoredText(const QString& text);
    // The side states stored under their records' ids; entries that are not objects are skipped.
    static QHash<QString, SideState> readSides(const QString& text);
    // The side states of the tasks that have one, under their ids, in the tasks' order.
    static QString writeSides(const QList<std::shared_ptr<UploadTask>>& tasks);

    static bool allowed(UploadStatus from, UploadStatus to);
    static const char* statusName(UploadStatus status);

    const UploadRecord& record() const { return m_record; }
    const QString& id() const { return m_record.id; }
    UploadStatus status() const { return m_record.status; }
    // Enqueued, running, paused or failed: what the active list shows.
    bool unfinished() const;
    bool placeholder() const;

    // The uid of the account that created it; empty for records made before owners were kept.
    QString owner() const { return m_side ? m_side->owner : QString(); }
    // Records stored before tasks had owners go to the first account that signs in.
    bool adopt(const QString& uid);
    // None for records made before it was kept.
    const std::optional<SideState>& side() const { return m_side; }
    // The side state, made empty when there was none.
    SideState& keepSide();
    void setSide(std::optional<SideState> side) { m_side = std::move(side); }

    // The record's fields other than its status, which only the steps change. The caller marks
    // the change with touch().
    UploadRecord& fields() { return m_record; }
    // Marks the record for the next save and for the lists' next look; `revision` is the
    // manager's count of edits.
    void touch(quint64 revision);
    quint64 revision() const { return m_revision; }
    // The stored text; encoded again only when the record changed since it was last asked for,
    // and then `encoded` is set.
    const QString& storedText(bool* encoded = nullptr);
    // Whether the status moved since the lists last heard of it (and now they have).
    bool takeListedChange();

    // The generic step; the named steps below are what the manager uses.
    bool moveTo(UploadStatus next);
    // A run begins: earlier errors go, and chunks left on their way by an earlier run count as
    // not sent (the host says which it holds).
    bool start();
    // Stopped, by the user or because its run cannot go on now; nothing moves while paused.
    bool pause();
    bool fail(const QString& message);
    // Committed by the host at `at`: every byte is there.
    bool complete(const QDateTime& at);
    bool cancel();
    // Back to waiting for a preparation (after a restart, a change of account or a failure).
    bool requeue();
    // Back to waiting for a preparation after the host dropped the session: the session, the
    // chunks and the progress go; the digests stay.
    bool reopen();

    // The speed smoothed over one more tick at `now` (monotonic ms); true when the shown speed
    // changed. A task that is not running forgets its sample.
    bool tickSpeed(qint64 now);

    QHash<int, AddressAge>& addressAges() { return m_addressAges; }
    const QHash<int, AddressAge>& addressAges() const { return m_addressAges; }
    // Counts one more session opened anew and returns the count, so that a host that keeps
    // dropping sessions ends the upload.
    int countReopen() { return ++m_sessionReopens; }

private:
    struct SpeedSample {
        qint64 uploadedBytes = 0;
        qint64 at = 0;
    };

    UploadRecord m_record;
    std::optional<SideState> m_side;
    QString m_storedText; // valid while !m_dirty
    bool m_dirty = true;
    quint64 m_revision = 0;
    UploadStatus m_listedStatus = UploadStatus::Enqueued;
    QHash<int, AddressAge> m_addressAges;
    int m_sessionReopens = 0;
    std::optional<SpeedSample> m_speedSample;
};

} // namespace zelvo
