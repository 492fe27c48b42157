#include "transfer/download/DownloadManager.h"

#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManagerSupport.h"

#include "base/AsyncGate.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "files/FileService.h"
#include "net/ApiClient.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace zelvo {

using namespace download_support;

namespace {

QCoro::Task<void> timerSleep(int ms) {
    QTimer timer;
    // A coarse timer may fire up to 5% early, which would bring two listings closer than a second.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

DownloadStatus fromEngine(Aria2DownloadStatus status) {
    switch (status) {
    case Aria2DownloadStatus::active:
        return DownloadStatus::downloading;
    case Aria2DownloadStatus::waiting:
        return DownloadStatus::waiting;
    case Aria2DownloadStatus::paused:
        return DownloadStatus::paused;
    case Aria2DownloadStatus::complete:
        return DownloadStatus::completed;
    case Aria2DownloadStatus::error:
    case Aria2DownloadStatus::removed:
        return DownloadStatus::failed;
    }
    return DownloadStatus::failed;
}

// Why the engine gave a task up, in the user's words; empty when its code says nothing useful.
QString failureReason(qint64 code) {
    switch (code) {
    case 2:  // time-out
    case 5:  // too slow
    case 6:  // network problem
    case 19: // name resolution
        return QStringLiteral("网络连接失败");
    case 3: // not found
    case 4:
        return QStringLiteral("云端文件不存在或下载地址已失效");
    case 22: // unexpected answer (403 and the like)
    case 24: // authorisation
        return QStringLiteral("服务器拒绝了下载请求");
    case 29:
        return QStringLiteral("服务器繁忙，请稍后重试");
    case 9:
        return QStringLiteral("磁盘空间不足");
    case 13:
        return QStringLiteral("同名文件已存在");
    case 14: // renaming
    case 15: // opening
    case 16: // creating
    case 17: // reading or writing
    case 18: // making the folder
        return QStringLiteral("无法写入本地文件");
    case 32:
        return QStringLiteral("文件校验失败");
    default:
        return {};
    }
}

} // namespace

const QList<QPair<QString, QString>>& DownloadManager::globalDownloadOptions() {
    static const QList<QPair<QString, QString>> options{
        {QStringLiteral("max-connection-per-server"), QStringLiteral("16")},
        {QStringLiteral("split"), QStringLiteral("16")},
        {QStringLiteral("min-split-size"), QStringLiteral("1M")},
        {QStringLiteral("max-concurrent-downloads"), QStringLiteral("5")},
        // A task never writes over a file it did not start, nor continues one without its own
        // control file: the engine refuses an existing output file instead. The manager picks
        // free names, and a restored task of ours whose partial file lost its control file is
        // added with "allow-overwrite" of its own (see reattach).
        {QStringLiteral("allow-overwrite"), QStringLiteral("false")},
        {QStringLiteral("auto-file-renaming"), QStringLiteral("false")},
        {QStringLiteral("continue"), QStringLiteral("false")},
        {QStringLiteral("enable-dht"), QStringLiteral("true")},
        {QStringLiteral("enable-peer-exchange"), QStringLiteral("true")},
    };
    return options;
}

DownloadManager::DownloadManager(Aria2Client& aria2, std::shared_ptr<ApiClient> api,
                                 std::shared_ptr<FileService> files, DownloadFeedback* feedback,
                                 Options options, QObject* parent)
    : QObject(parent), m_aria2(aria2), m_api(std::move(api)), m_files(std::move(files)), m_feedback(feedback),
      m_options(std::move(options)), m_listingLock(new AsyncGate) {
    m_listingLock->setParent(this);
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_options.sleep)
        m_options.sleep = timerSleep;
}

DownloadManager::~DownloadManager() {
    *m_alive = false;
}

std::optional<QString> DownloadManager::localFilePath(const QString& gid) const {
    const TaskPtr task = findTask(gid);
    return task ? task->localFilePath() : std::nullopt;
}

DownloadManager::TaskPtr DownloadManager::findTask(const QString& gid) const {
    if (TaskPtr task = m_active.find(gid))
        return task;
    return m_completed.find(gid);
}

DownloadManager::TaskPtr DownloadManager::ownTask(const QString& gid, bool* foreign) const {
    TaskPtr task = m_active.of(m_account).find(gid);
    *foreign = !task && m_active.find(gid);
    if (*foreign)
        qWarning().noquote() << "下载任务 " + gid + " 不属于当前账号，已忽略";
    return task;
}

bool DownloadManager::heldBySignedIn(const TaskPtr& task) const {
    return m_active.of(m_account).contains(task.get());
}

QString DownloadManager::formatSpeed(double x) {
    const auto fixed = [](double v) { return QString::number(v, 'f', 1); };
    if (x < 1024.0)
        return fixed(x) + QStringLiteral(" B/s");
    if (x < 1048576.0)
        return fixed(x / 1024.0) + QStringLiteral(" KB/s");
    if (x >= 1073741824.0)
        return fixed(x / 1073741824.0) + QStringLiteral(" GB/s");
    return fixed(x / 1048576.0) + QStringLiteral(" MB/s");
}

// ---- start ------------------------------------------------------------------------------------

QCoro::Task<void> DownloadManager::start() {
    if (m_libraryReady && m_engineReady)
        co_return;
    const auto alive = m_alive;
    try {
        const int code = co_await m_aria2.libraryInit();
        if (!*alive)
            co_return;
        if (code != 0)
            throw std::runtime_error("libraryInit answered " + std::to_string(code));
        m_libraryReady = true;

        SettingsStore* store = co_await SettingsStore::open();
        if (!*alive)
            co_return;
        const auto stored = store->get(settings::kDownloadDirectory);
        QString directory = m_options.defaultDirectory;
        if (stored && QFileInfo(*stored).isDir())
            directory = *stored;
        m_downloadDirectory = directory;
        if (!QFileInfo(directory).isDir() && !ensureDirectory(directory))
            throw std::runtime_error("cannot create " + directory.toStdString());

        Aria2Options session;
        session.insert(QStringLiteral("dir"), directory);
        for (const auto& [key, value] : globalDownloadOptions())
            session.insert(key, value);
        // The engine writes its control files every second rather than every minute, so that a
        // client that is killed loses at most a second of progress, not the whole file (a split
        // download without its control file starts again from zero).
        session.insert(QStringLiteral("auto-save-interval"), QStringLiteral("1"));
        const qint64 limit = store->value(settings::kDownloadSpeedLimit);
        m_speedLimit = std::max<qint64>(0, limit);
        if (limit > 0)
            session.insert(QStringLiteral("max-overall-download-limit"), QString::number(limit));
        co_await m_aria2.sessionNew(session);
        if (!*alive)
            co_return;
        co_await m_aria2.startRunLoop();
        if (!*alive)
            co_return;

        m_eventSubscription =
            connect(&m_aria2.events(), &Aria2Client::downloadEvent, this,
                    [this](const Aria2DownloadEventData& event) { refreshById(event.gid); });
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(m_options.pollIntervalMs);
        connect(m_pollTimer, &QTimer::timeout, this, [this] { poll(); });
        m_pollTimer->start();

        m_engineReady = true;
        loadCompleted();
        loadActive();
    } catch (const std::exception& error) {
        qWarning().noquote() << "下载引擎初始化失败: " + errorText(error);
        if (!*alive)
            co_return;
        if (m_pollTimer) {
            m_pollTimer->stop();
            m_pollTimer->deleteLater();
            m_pollTimer = nullptr;
        }
        if (m_eventSubscription)
            disconnect(m_eventSubscription);
        m_libraryReady = false;
        m_engineReady = false;
    }
}

// ---- status --------------------------------------------------------------------------------------

QCoro::Task<std::optional<DownloadRecord>> DownloadManager::refreshTask(DownloadRecord record) {
    const QString gid = record.taskId;
    const auto alive = m_alive;
    // Held across the wait: the poll and an engine event may read the same task at once, and the
    // second must see what the first did with it.
    TaskPtr task = m_active.find(gid);
    try {
        const Aria2DownloadInfo info = co_await m_aria2.getDownloadInfo(gid);
        if (!*alive)
            co_return std::nullopt;
        // Handed to the engine again under a new gid meanwhile: this reading is of the old one.
        if (task && task->gid() != gid)
            task.reset();
        const qint64 total = info.totalLength < 1 ? record.totalBytes : info.totalLength;
        const double progress = total < 1 ? 0.0 : double(info.completedLength) / double(total);
        QString speedText = record.speedText;
        double speed = record.speed;
        const QDateTime at = now();
        if (task) {
            if (const std::optional<double> measured = task->sampleSpeed(info.completedLength, at)) {
                speed = *measured;
                speedText = formatSpeed(speed);
            }
        }
        const DownloadStatus status = fromEngine(info.status);
        if (status == DownloadStatus::completed || status == DownloadStatus::failed) {
            // No task of ours has this gid any more: its end was filed already, or it was deleted.
            if (!task)
                co_return std::nullopt;
            // Taken out of the engine meanwhile, to come back with a fresh address: the end read is
            // the old engine task's, and the task itself goes on. Being deleted: the end is the
            // delete's own removal, and the delete takes the row away once the files are gone.
            if (task->state() == DownloadTask::State::detached || task->deleting())
                co_return task->record();
            if (!task->settle())
                co_return std::nullopt;
        }
        if (status == DownloadStatus::completed) {
            settleCompleted(task, record, info.completedLength, speedText, progress);
            co_return std::nullopt;
        }
        if (status == DownloadStatus::failed) {
            task->fail();
            // The record goes, but not without a word: the user learns which file did not arrive.
            qWarning().noquote() << "下载失败: " + record.file.name + " (" + gid +
                                        QStringLiteral(", 错误码 %1)").arg(info.errorCode);
            // Only the owner hears of it; another account's task ends without a word on this screen.
            if (heldBySignedIn(task)) {
                const QString reason = failureReason(info.errorCode);
                if (m_feedback)
                    m_feedback->showNotice(QStringLiteral("下载失败: ") + record.file.name +
                                           (reason.isEmpty()
                                                ? QString()
                                                : QStringLiteral("（") + reason + QStringLiteral("）")));
                // A task the user removed ends as "removed"; only the engine's own failure is news.
                if (info.status != Aria2DownloadStatus::removed)
                    emit taskFailed(record);
            }
            co_return std::nullopt;
        }
        DownloadRecord updated = record;
        updated.speedText = speedText;
        updated.speed = status == DownloadStatus::downloading ? speed : 0.0;
        updated.status = status;
        updated.totalBytes = total;
        // A task handed back to the engine after a restart reads 0 until the engine has loaded its
        // control file; the stored progress is kept until then (a task restarted from zero was
        // already set to 0).
        if (info.completedLength > 0 || record.downloadedBytes == 0) {
            updated.downloadedBytes = info.completedLength;
            updated.progress = progress;
        }
        co_return updated;
    } catch (const std::exception& error) {
        qWarning().noquote() << "刷新任务 " + gid + " 失败: " + errorText(error);
        if (*alive && task && task->gid() == gid)
            task->forgetSpeedSample();
        co_return std::nullopt;
    }
}

QCoro::Task<void> DownloadManager::refreshById(QString gid) {
    const auto alive = m_alive;
    const TaskPtr found = m_active.find(gid);
    if (!found || found->state() == DownloadTask::State::detached)
        co_return;
    const DownloadRecord record = found->record();
    const std::optional<DownloadRecord> updated = co_await refreshTask(record);
    if (!*alive)
        co_return;
    if (!updated) {
        dropActive(gid);
        co_return;
    }
    if (const TaskPtr task = m_active.find(gid))
        task->applyEngine(*updated);
    publishActive();
}

// The engine's word "complete" is not enough: a short answer, a file cut by something else or a
// cloud file changed since it was listed all end as "complete". Only a file of the entry's size
// is filed as finished; anything else is our own broken output, removed so that the download can
// be started again under its name.
void DownloadManager::settleCompleted(const TaskPtr& task, const DownloadRecord& record,
                                      qint64 completedLength, const QString& speedText, double progress) {
    const QString path = task->filePath();
    const QFileInfo info(path);
    const qint64 onDisk = info.isFile() ? info.size() : -1;
    if (onDisk != record.file.size) {
        qWarning().noquote() << QStringLiteral("下载结果与云端大小不符: %1 (磁盘上 %2 字节，应为 %3 字节)")
                                    .arg(path)
                                    .arg(onDisk)
                                    .arg(record.file.size);
        if (onDisk >= 0 && !QFile::remove(path))
            qWarning().noquote() << "删除不完整的文件失败: " + path;
        QFile::remove(controlFilePath(path));
        m_claimedPaths.remove(path);
        task->fail();
        if (heldBySignedIn(task)) {
            if (m_feedback)
                m_feedback->showNotice(QStringLiteral("下载失败: ") + record.file.name +
                                       QStringLiteral("（文件不完整，请重新下载）"));
            emit taskFailed(record);
        }
        return;
    }
    const bool announced = heldBySignedIn(task);
    if (!task->finish(completedLength, speedText, progress, now()))
        return;
    moveToFinished(task);
    if (announced)
        emit taskFinished(task->record());
}

QCoro::Task<void> DownloadManager::poll() {
    // A poll that outlasts the period (a slow engine) is not stacked with the next one.
    if (!m_engineReady || m_polling)
        co_return;
    m_polling = true;
    const auto alive = m_alive;
    QList<DownloadRecord> due;
    for (const auto& task : m_active.all())
        if (task->inEngine())
            due.append(task->record());
    QHash<QString, std::optional<DownloadRecord>> results;
    for (const auto& record : due) {
        std::optional<DownloadRecord> updated = co_await refreshTask(record);
        if (!*alive)
            co_return;
        results.insert(record.taskId, std::move(updated));
    }
    m_polling = false;
    if (results.isEmpty())
        co_return;
    bool dropped = false;
    bool progressed = false;
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        const TaskPtr task = m_active.find(it.key());
        if (!task)
            continue;
        if (!*it) {
            m_active.removeAll(it.key());
            dropped = true;
            continue;
        }
        const DownloadRecord before = task->record();
        // A pause accepted while the poll ran stays: the reading does not carry the user's choice.
        if (task->applyEngine(**it))
            progressed = progressed || before.downloadedBytes != task->record().downloadedBytes ||
                         before.status != task->record().status;
    }
    publishActive();
    if (dropped || progressed)
        saveActive();
}

} // namespace zelvo

namespace zelvo {

void DownloadManager::shutdown() {
    // The engine keeps each task's progress in its own control files and the list was stored at
    // its last change; what must not happen is a poll or an engine event reading the engine as it
    // goes (every task would look stopped) and storing that.
    if (m_pollTimer)
        m_pollTimer->stop();
    disconnect(m_eventSubscription);
    *m_alive = false;
}

} // namespace zelvo

#include "moc_DownloadManager.cpp"
