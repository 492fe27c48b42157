/*
 * Guards the life of one download: its state decides which changes the record accepts. State
 * changes go through moveTo, which keeps the record's status and detached flag in step. Engine
 * readings enter through applyEngine while the task is in the engine, but endings are recorded by
 * finish and fail. A restored task starts detached until attach gives it a new gid; detach and
 * returnToEngine take a paused task out and back under the same one. A change the state forbids
 * returns false and leaves the record untouched.
 */
#include "transfer/download/DownloadTask.h"

#include "transfer/download/DownloadManagerSupport.h"

#include <QDebug>

namespace zelvo {

namespace {

// The detached flag outranks the status, because a detached record still shows waiting or paused.
DownloadTask::State stateOf(const DownloadRecord& record) {
    using State = DownloadTask::State;
    if (record.detached)
        return State::detached;
    switch (record.status) {
    case DownloadStatus::waiting:
        return State::waiting;
    case DownloadStatus::downloading:
        return State::active;
    case DownloadStatus::paused:
        return State::paused;
    case DownloadStatus::completed:
        return State::complete;
    case DownloadStatus::failed:
        return State::failed;
    }
    return State::failed;
}

} // namespace

// The state is read from m_record, as the parameter has been moved from by then. This relies on
// m_record being declared before m_state, since members are initialised in declaration order.
DownloadTask::DownloadTask(DownloadRecord record) : m_record(std::move(record)), m_state(stateOf(m_record)) {}

DownloadTask DownloadTask::fromActiveText(const QString& text, const QDateTime& now) {
    return DownloadTask(DownloadRecord::fromActiveJson(text, now));
}

DownloadTask DownloadTask::fromFinishedText(const QString& text, const QDateTime& now) {
    return DownloadTask(DownloadRecord::fromFinishedJson(text, now));
}

// Complete and failed are final. A waiting or active task has to be paused before it can become
// detached, and a detached one can only re-enter as waiting (attach) or paused (returnToEngine).
bool DownloadTask::allowed(State from, State to) {
    // Successive polls often report the same state, so staying put counts as allowed. Callers that
    // must refuse a repeat need a check of their own.
    if (from == to)
        return true;
    switch (from) {
    case State::detached:
        return to == State::waiting || to == State::paused;
    case State::waiting:
    case State::active:
        return to != State::detached;
    case State::paused:
        return true;
    case State::complete:
    case State::failed:
        return false;
    }
    return false;
}

const char* DownloadTask::stateName(State state) {
    switch (state) {
    case State::detached:
        return "detached";
    case State::waiting:
        return "waiting";
    case State::active:
        return "active";
    case State::paused:
        return "paused";
    case State::complete:
        return "complete";
    case State::failed:
        return "failed";
    }
    return "?";
}

// Paused here means paused inside the engine; a detached task that merely shows paused does not
// count.
bool DownloadTask::inEngine() const {
    return m_state == State::waiting || m_state == State::active || m_state == State::paused;
}

bool DownloadTask::moveTo(State next) {
    if (!allowed(m_state, next)) {
        qWarning().noquote() << QStringLiteral("下载任务 %1 不能从 %2 转为 %3，已忽略")
                                    .arg(m_record.taskId, QLatin1String(stateName(m_state)),
                                         QLatin1String(stateName(next)));
        return false;
    }
    m_state = next;
    // A detached task keeps the status it shows (paused or waiting for its owner).
    m_record.detached = next == State::detached;
    switch (next) {
    case State::detached:
        break;
    case State::waiting:
        m_record.status = DownloadStatus::waiting;
        break;
    case State::active:
        m_record.status = DownloadStatus::downloading;
        break;
    case State::paused:
        m_record.status = DownloadStatus::paused;
        break;
    case State::complete:
        m_record.status = DownloadStatus::completed;
        break;
    case State::failed:
        m_record.status = DownloadStatus::failed;
        break;
    }
    return true;
}

// An owner is set once and never replaced here. An empty uid is refused because an empty owner
// means that the task has none.
bool DownloadTask::adopt(const QString& uid) {
    if (!m_record.owner.isEmpty() || uid.isEmpty())
        return false;
    m_record.owner = uid;
    return true;
}

bool DownloadTask::applyEngine(const DownloadRecord& reading) {
    // A reading can arrive after the task has ended or been detached; applying it would overwrite
    // the final figures.
    if (!inEngine()) {
        qDebug().noquote() << QStringLiteral("下载任务 %1 已不在引擎中（%2），忽略过时的状态")
                                  .arg(m_record.taskId, QLatin1String(stateName(m_state)));
        return false;
    }
    const State next = stateOf(reading);
    // Endings are not taken from a reading, as finish also needs the completion time. moveTo
    // stands last so that it runs only for waiting, active or paused.
    if (next == State::complete || next == State::failed || next == State::detached || !moveTo(next))
        return false;
    // Only the measurements are copied; the id, owner, paths and userPaused remain the task's own.
    m_record.speedText = reading.speedText;
    m_record.speed = reading.speed;
    m_record.totalBytes = reading.totalBytes;
    m_record.downloadedBytes = reading.downloadedBytes;
    m_record.progress = reading.progress;
    return true;
}

// A one-time latch: the first call gets true and later ones false, until attach opens it again for
// a new run.
bool DownloadTask::settle() {
    if (m_settled)
        return false;
    m_settled = true;
    return true;
}

// moveTo also accepts complete to complete, so a second call would overwrite the figures and the
// completion time.
bool DownloadTask::finish(qint64 completedLength, const QString& speedText, double progress,
                          const QDateTime& at) {
    if (!moveTo(State::complete))
        return false;
    m_record.downloadedBytes = completedLength;
    m_record.speedText = speedText;
    m_record.progress = progress;
    m_record.completedAt = at;
    m_speedSample.reset();
    return true;
}

bool DownloadTask::fail() {
    if (!moveTo(State::failed))
        return false;
    m_speedSample.reset();
    return true;
}

bool DownloadTask::holdDetached() {
    if (m_state != State::detached) {
        qWarning().noquote() << QStringLiteral("下载任务 %1 不在引擎外（%2），不能就地暂停")
                                    .arg(m_record.taskId, QLatin1String(stateName(m_state)));
        return false;
    }
    // The state stays detached, so the status is set directly instead of through moveTo.
    // userPaused is the part that is stored, and it keeps the task paused after a restart.
    m_record.userPaused = true;
    m_record.status = DownloadStatus::paused;
    return true;
}

bool DownloadTask::detach() {
    // moveTo alone would let detached to detached pass as no change; this test makes a repeated
    // call fail.
    if (m_state != State::paused) {
        qWarning().noquote() << QStringLiteral("下载任务 %1 未暂停（%2），不能移出引擎")
                                    .arg(m_record.taskId, QLatin1String(stateName(m_state)));
        return false;
    }
    return moveTo(State::detached);
}

bool DownloadTask::returnToEngine() {
    if (m_state != State::detached) {
        qWarning().noquote() << QStringLiteral("下载任务 %1 不在引擎外（%2），无需放回")
                                    .arg(m_record.taskId, QLatin1String(stateName(m_state)));
        return false;
    }
    return moveTo(State::paused);
}

bool DownloadTask::attach(const QString& gid, const QString& outputName, const QString& path,
                          std::optional<qint64> addressExpiry, const QDateTime& at, bool restartFromZero) {
    if (m_state != State::detached) {
        qWarning().noquote() << QStringLiteral("下载任务 %1 已在引擎中（%2），不能再次加入")
                                    .arg(m_record.taskId, QLatin1String(stateName(m_state)));
        return false;
    }
    // Cannot be refused, since the state was just checked to be detached; the result is therefore
    // ignored.
    moveTo(State::waiting);
    m_record.taskId = gid;
    m_record.userPaused = false;
    m_record.outputName = outputName;
    m_record.speedText = QStringLiteral("0 B/s");
    if (restartFromZero)
        m_record.downloadedBytes = 0;
    // A sample from the earlier run would spread the first speed over the whole time spent outside
    // the engine.
    m_speedSample.reset();
    m_settled = false;
    m_lastControlAt = at;
    m_localFilePath = path;
    m_addressExpiry = addressExpiry;
    m_reattaching = false;
    return true;
}

std::optional<double> DownloadTask::sampleSpeed(qint64 completedLength, const QDateTime& at) {
    std::optional<double> speed;
    if (m_speedSample) {
        const qint64 elapsed = m_speedSample->at.msecsTo(at);
        const qint64 delta = completedLength - m_speedSample->completedLength;
        // From 1,000,000 to 3,000,000 bytes in 2000 ms gives 1,000,000 bytes per second. No
        // elapsed time or a shrunken count, as after a restart from zero, gives no speed.
        if (elapsed > 0 && delta >= 0)
            speed = double(delta) / (double(elapsed) / 1000.0);
    }
    // Replaced even when no speed came out, so the next call measures from this point.
    m_speedSample = SpeedSample{completedLength, at};
    return speed;
}

QString DownloadTask::filePath() const {
    // The path set by attach or on loading wins; otherwise it is built from the record's directory
    // and output name.
    if (m_localFilePath)
        return *m_localFilePath;
    return download_support::joinPath(m_record.localPath, m_record.outputName);
}

} // namespace zelvo
