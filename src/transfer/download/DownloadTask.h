#pragma once

#include "transfer/download/DownloadRecord.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zelvo {

// One download task: the record the lists show, the account it belongs to, what the manager
// needs to drive it through the engine, its stored form and the steps of its life. A step that
// does not fit the task's state is refused (logged, nothing changed) instead of applied, so that a
// late engine answer cannot bring back a task that has moved on.
//
// Life of a task:
//   detached --attach--> waiting <--> active <--> paused --> complete | failed
//   paused --detach--> detached        detached --returnToEngine--> paused
// "detached" is a task the engine of this run does not know: restored from an earlier run, or
// taken out of the engine to come back with a fresh address.
class DownloadTask {
public:
    enum class State { detached, waiting, active, paused, complete, failed };

    // The state a record describes: its detached flag first, then its status.
    explicit DownloadTask(DownloadRecord record);

    // The stored forms, exactly DownloadRecord's: an unfinished task loads detached, a finished
    // one complete. Both throw std::exception on a text that does not decode.
    static DownloadTask fromActiveText(const QString& text, const QDateTime& now);
    static DownloadTask fromFinishedText(const QString& text, const QDateTime& now);
    QString activeText() const { return m_record.toActiveJson(); }
    QString finishedText() const { return m_record.toFinishedJson(); }

    static bool allowed(State from, State to);
    static const char* stateName(State state);

    const DownloadRecord& record() const { return m_record; }
    const QString& gid() const { return m_record.taskId; }
    const QString& owner() const { return m_record.owner; }
    State state() const { return m_state; }
    bool inEngine() const;
    bool finished() const { return m_state == State::complete || m_state == State::failed; }

    // The generic step; the named steps below are what the manager uses.
    bool moveTo(State next);

    // Records stored before tasks had owners go to the first account that signs in.
    bool adopt(const QString& uid);
    void setUserPaused(bool paused) { m_record.userPaused = paused; }

    // What one engine reading says of a task still in the engine (not its end: see finish/fail).
    // Refused for a task that has left the engine since the reading was asked for.
    bool applyEngine(const DownloadRecord& reading);
    // The engine's end, read once: complete with the bytes, or failed. Only the first reader of an
    // end may file it or tell the user; settle() answers whether this reader is the first.
    bool settle();
    bool finish(qint64 completedLength, const QString& speedText, double progress, const QDateTime& at);
    bool fail();

    // Paused by the user while detached: it stays out of the engine until resumed.
    bool holdDetached();
    // Nothing moves while it is out of the engine.
    void showNoSpeed() { m_record.speedText = QStringLiteral("0 B/s"); }
    // A paused task leaves the engine (its files stay) to come back with a fresh address.
    bool detach();
    // The engine refused to let it go: it is where it was, paused.
    bool returnToEngine();
    // Handed to the engine again under a new gid, written to path. The engine-side facts of the old
    // gid (speed sample, end, cooldown, address) do not carry over to the new one.
    bool attach(const QString& gid, const QString& outputName, const QString& path,
                std::optional<qint64> addressExpiry, const QDateTime& at, bool restartFromZero);

    // Bytes per second since the previous sample, when there is one to compare with; the sample
    // is replaced either way.
    std::optional<double> sampleSpeed(qint64 completedLength, const QDateTime& at);
    void forgetSpeedSample() { m_speedSample.reset(); }

    std::optional<QDateTime> lastControlAt() const { return m_lastControlAt; }
    void setLastControlAt(std::optional<QDateTime> at) { m_lastControlAt = at; }

    // The full path the engine reported for the task's file, when known.
    std::optional<QString> localFilePath() const { return m_localFilePath; }
    void setLocalFilePath(const QString& path) { m_localFilePath = path; }
    // The known path, else the one made of the directory and the output name.
    QString filePath() const;

    // When the address the engine was given stops working (ms since the epoch), when it says so.
    std::optional<qint64> addressExpiry() const { return m_addressExpiry; }
    void setAddressExpiry(std::optional<qint64> expiry) { m_addressExpiry = expiry; }

    // Being handed to the engine, so that two triggers do not add it twice.
    bool reattaching() const { return m_reattaching; }
    void setReattaching(bool reattaching) { m_reattaching = reattaching; }

    // Being deleted by the user: the engine's "removed" that follows is the delete's own doing, not
    // a failure to tell anyone of, and a task on its way back to the engine does not arrive.
    bool deleting() const { return m_deleting; }
    void setDeleting(bool deleting) { m_deleting = deleting; }

private:
    struct SpeedSample {
        qint64 completedLength = 0;
        QDateTime at;
    };

    DownloadRecord m_record;
    State m_state = State::waiting;
    std::optional<SpeedSample> m_speedSample;
    bool m_settled = false;
    std::optional<QDateTime> m_lastControlAt;
    std::optional<QString> m_localFilePath;
    std::optional<qint64> m_addressExpiry;
    bool m_reattaching = false;
    bool m_deleting = false;
};

} // namespace zelvo
