#include "transfer/download/DownloadManager.h"

#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadNames.h"

#include "base/AsyncGate.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/TaskPool.h"
#include "base/TransferCounts.h"
#include "files/FileService.h"
#include "net/ApiClient.h"
#include "net/ApiResult.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelvo {

namespace {

constexpr int kMinListSpacingMs = 1000;
constexpr int kControlCooldownSeconds = 10;
constexpr int kDeleteAttempts = 6;
// Waits before the second to the sixth attempt to remove a file (a viewer or a virus scanner may
// hold it for a moment).
constexpr std::array<int, kDeleteAttempts - 1> kDeleteWaitsMs{500, 1000, 1500, 2000, 2500};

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
    case Aria2DownloadStatus::active: return DownloadStatus::downloading;
    case Aria2DownloadStatus::waiting: return DownloadStatus::waiting;
    case Aria2DownloadStatus::paused: return DownloadStatus::paused;
    case Aria2DownloadStatus::complete: return DownloadStatus::completed;
    case Aria2DownloadStatus::error:
    case Aria2DownloadStatus::removed: return DownloadStatus::failed;
    }
    return DownloadStatus::failed;
}

QString errorText(const std::exception& error) {
    if (const auto* aria2 = dynamic_cast<const Aria2Exception*>(&error))
        return aria2->toString();
    return QString::fromUtf8(error.what());
}

// Paths are joined with the native separator; names were made safe before they get here.
QString joinPath(const QString& directory, const QString& name) {
    return QDir::cleanPath(directory + QLatin1Char('/') + name);
}

bool ensureDirectory(const QString& path) {
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

// Stores a list of records' texts in the background; a failure is logged with its prefix.
QCoro::Task<void> storeTexts(const settings::Key<QStringList>& key, QStringList values, QString failure) {
    try {
        SettingsStore* store = co_await SettingsStore::open();
        co_await store->set(key, values);
    } catch (const std::exception& error) {
        qWarning().noquote() << failure + QString::fromUtf8(error.what());
    }
}

// Reads a stored list of records' texts and hands it to `use` while `owner` lives; a failure to
// read is logged with its prefix.
QCoro::Task<void> loadTexts(QPointer<DownloadManager> owner, const settings::Key<QStringList>& key, QString failure,
                            std::function<void(DownloadManager&, const QStringList&)> use) {
    try {
        SettingsStore* store = co_await SettingsStore::open();
        if (!owner)
            co_return;
        use(*owner, store->get(key).value_or(QStringList()));
    } catch (const std::exception& error) {
        qWarning().noquote() << failure + QString::fromUtf8(error.what());
    }
}

} // namespace

struct DownloadManager::FolderRun {
    QString localRoot;
    int added = 0;
    int failed = 0;
    QStringList failures;
    TaskPool pool{kFolderSlots};
};

const QList<QPair<QString, QString>>& DownloadManager::globalDownloadOptions() {
    static const QList<QPair<QString, QString>> options{
        {QStringLiteral("max-connection-per-server"), QStringLiteral("16")},
        {QStringLiteral("split"), QStringLiteral("16")},
        {QStringLiteral("min-split-size"), QStringLiteral("1M")},
        {QStringLiteral("max-concurrent-downloads"), QStringLiteral("5")},
        {QStringLiteral("allow-overwrite"), QStringLiteral("true")},
        {QStringLiteral("continue"), QStringLiteral("true")},
        {QStringLiteral("enable-dht"), QStringLiteral("true")},
        {QStringLiteral("enable-peer-exchange"), QStringLiteral("true")},
    };
    return options;
}

DownloadManager::DownloadManager(Aria2Client& aria2, std::shared_ptr<ApiClient> api,
                                 std::shared_ptr<FileService> files, DownloadFeedback* feedback, Options options,
                                 QObject* parent)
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
    const auto it = m_localFilePaths.find(gid);
    if (it == m_localFilePaths.end())
        return std::nullopt;
    return *it;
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
        // client that is killed loses at most a second of progress, not the whole file (with
        // "allow-overwrite" a split download without a control file starts again from zero).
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

        m_eventSubscription = connect(&m_aria2.events(), &Aria2Client::downloadEvent, this,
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

// ---- lists and persistence ---------------------------------------------------------------------

void DownloadManager::publishActive(QList<DownloadRecord> tasks) {
    m_active = std::move(tasks);
    TransferCounts::instance().setRunningDownloads(int(m_active.size()));
    emit activeTasksChanged();
}

void DownloadManager::publishCompleted(QList<DownloadRecord> tasks) {
    m_completed = std::move(tasks);
    emit completedTasksChanged();
}

void DownloadManager::saveCompleted() {
    QStringList texts;
    for (const auto& record : m_completed)
        texts.append(record.toFinishedJson());
    storeTexts(settings::kCompletedDownloadTasks, std::move(texts), QStringLiteral("保存已完成任务失败: "));
}

void DownloadManager::saveActive() {
    QStringList texts;
    for (const auto& record : m_active)
        texts.append(record.toActiveJson());
    storeTexts(settings::kActiveDownloadTasks, std::move(texts), QStringLiteral("保存下载任务失败: "));
}

void DownloadManager::loadCompleted() {
    loadTexts(this, settings::kCompletedDownloadTasks, QStringLiteral("加载已完成任务列表失败: "),
              [](DownloadManager& self, const QStringList& texts) {
                  QList<DownloadRecord> records;
                  for (const QString& text : texts) {
                      try {
                          records.append(DownloadRecord::fromFinishedJson(text, self.now()));
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析已完成任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  self.publishCompleted(std::move(records));
              });
}

// Unfinished tasks of an earlier run come back paused and detached: the engine of this run does
// not know them. Resuming one hands it to the engine again with the same directory and output
// name, and the engine continues from its control file next to the partial file.
void DownloadManager::loadActive() {
    loadTexts(this, settings::kActiveDownloadTasks, QStringLiteral("加载下载任务失败: "),
              [](DownloadManager& self, const QStringList& texts) {
                  QList<DownloadRecord> restored;
                  for (const QString& text : texts) {
                      try {
                          DownloadRecord record = DownloadRecord::fromActiveJson(text, self.now());
                          const QString path = joinPath(record.localPath, record.outputName);
                          self.m_localFilePaths.insert(record.taskId, path);
                          self.m_claimedPaths.insert(path, record.file.id);
                          restored.append(record);
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析下载任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  if (restored.isEmpty())
                      return;
                  QList<DownloadRecord> tasks = self.m_active;
                  tasks.append(restored);
                  self.publishActive(std::move(tasks));
              });
}

void DownloadManager::moveToFinished(const DownloadRecord& record) {
    QList<DownloadRecord> finished = m_completed;
    finished.prepend(record);
    if (finished.size() > kMaxFinishedRecords)
        finished.erase(finished.begin() + kMaxFinishedRecords, finished.end());
    publishCompleted(std::move(finished));
    saveCompleted();
}

void DownloadManager::dropActive(const QString& gid) {
    QList<DownloadRecord> tasks = m_active;
    tasks.removeIf([&](const DownloadRecord& r) { return r.taskId == gid; });
    publishActive(std::move(tasks));
    saveActive();
}

void DownloadManager::removeCompletedRecord(const QString& taskId) {
    QList<DownloadRecord> finished = m_completed;
    finished.removeIf([&](const DownloadRecord& r) { return r.taskId == taskId; });
    publishCompleted(std::move(finished));
    saveCompleted();
}

// ---- status --------------------------------------------------------------------------------------

QCoro::Task<std::optional<DownloadRecord>> DownloadManager::refreshTask(DownloadRecord record) {
    const QString gid = record.taskId;
    const auto alive = m_alive;
    try {
        const Aria2DownloadInfo info = co_await m_aria2.getDownloadInfo(gid);
        if (!*alive)
            co_return std::nullopt;
        const qint64 total = info.totalLength < 1 ? record.totalBytes : info.totalLength;
        const double progress = total < 1 ? 0.0 : double(info.completedLength) / double(total);
        QString speedText = record.speedText;
        double speed = record.speed;
        const QDateTime at = now();
        if (const auto it = m_speedSamples.find(gid); it != m_speedSamples.end()) {
            const qint64 elapsed = it->second.msecsTo(at);
            const qint64 delta = info.completedLength - it->first;
            if (elapsed > 0 && delta >= 0) {
                speed = double(delta) / (double(elapsed) / 1000.0);
                speedText = formatSpeed(speed);
            }
            *it = {info.completedLength, at};
        } else {
            m_speedSamples.insert(gid, {info.completedLength, at});
        }
        const DownloadStatus status = fromEngine(info.status);
        if (status == DownloadStatus::completed || status == DownloadStatus::failed) {
            if (m_settled.contains(gid))
                co_return std::nullopt;
            m_settled.insert(gid);
        }
        if (status == DownloadStatus::completed) {
            DownloadRecord finished = record;
            finished.downloadedBytes = info.completedLength;
            finished.speedText = speedText;
            finished.status = DownloadStatus::completed;
            finished.progress = progress;
            finished.completedAt = at;
            moveToFinished(finished);
            m_speedSamples.remove(gid);
            emit taskFinished(finished);
            co_return std::nullopt;
        }
        if (status == DownloadStatus::failed) {
            m_speedSamples.remove(gid);
            // The record goes, but not without a word: the user learns which file did not arrive.
            qWarning().noquote() << "下载失败: " + record.file.name + " (" + gid + ")";
            if (m_feedback)
                m_feedback->showNotice(QStringLiteral("下载失败: ") + record.file.name);
            // A task the user removed ends as "removed"; only the engine's own failure is news.
            if (info.status != Aria2DownloadStatus::removed)
                emit taskFailed(record);
            co_return std::nullopt;
        }
        DownloadRecord updated = record;
        updated.downloadedBytes = info.completedLength;
        updated.speedText = speedText;
        updated.speed = status == DownloadStatus::downloading ? speed : 0.0;
        updated.status = status;
        updated.progress = progress;
        updated.totalBytes = total;
        co_return updated;
    } catch (const std::exception& error) {
        qWarning().noquote() << "刷新任务 " + gid + " 失败: " + errorText(error);
        if (*alive)
            m_speedSamples.remove(gid);
        co_return std::nullopt;
    }
}

QCoro::Task<void> DownloadManager::refreshById(QString gid) {
    const auto alive = m_alive;
    const auto found = std::find_if(m_active.begin(), m_active.end(),
                                    [&](const DownloadRecord& r) { return r.taskId == gid && !r.detached; });
    if (found == m_active.end())
        co_return;
    const DownloadRecord record = *found;
    const std::optional<DownloadRecord> updated = co_await refreshTask(record);
    if (!*alive)
        co_return;
    if (!updated) {
        dropActive(gid);
        co_return;
    }
    QList<DownloadRecord> tasks = m_active;
    for (auto& task : tasks)
        if (task.taskId == gid)
            task = *updated;
    publishActive(std::move(tasks));
}

QCoro::Task<void> DownloadManager::poll() {
    // A poll that outlasts the period (a slow engine) is not stacked with the next one.
    if (!m_engineReady || m_polling)
        co_return;
    m_polling = true;
    const auto alive = m_alive;
    QList<DownloadRecord> due;
    for (const auto& record : m_active)
        if (record.status != DownloadStatus::completed && record.status != DownloadStatus::failed &&
            !record.detached)
            due.append(record);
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
    QList<DownloadRecord> tasks;
    for (const auto& task : m_active) {
        const auto it = results.find(task.taskId);
        if (it == results.end()) {
            tasks.append(task);
        } else if (*it) {
            progressed = progressed || (*it)->downloadedBytes != task.downloadedBytes;
            tasks.append(**it);
        } else {
            dropped = true;
        }
    }
    publishActive(std::move(tasks));
    if (dropped || progressed)
        saveActive();
}

// ---- pause, resume, delete -------------------------------------------------------------------------

QCoro::Task<bool> DownloadManager::control(QString gid, bool pause) {
    const QDateTime at = now();
    const auto last = m_lastControlAt.find(gid);
    if (last != m_lastControlAt.end() && last->secsTo(at) < kControlCooldownSeconds) {
        qDebug().noquote() << "操作太频繁，请等待10秒后再试";
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("操作太频繁，请等待10秒"));
        co_return false;
    }
    m_lastControlAt.insert(gid, at);
    try {
        if (pause)
            co_await m_aria2.pauseDownload(gid);
        else
            co_await m_aria2.unpauseDownload(gid);
    } catch (const std::exception& error) {
        qWarning().noquote() << (pause ? "暂停任务失败: " : "恢复任务失败: ") + errorText(error);
    }
    co_return true;
}

QCoro::Task<void> DownloadManager::pauseTask(QString gid) {
    co_await control(gid, true);
}

QCoro::Task<void> DownloadManager::resumeTask(QString gid) {
    const auto found = std::find_if(m_active.begin(), m_active.end(),
                                    [&](const DownloadRecord& r) { return r.taskId == gid; });
    if (found != m_active.end() && found->detached) {
        const DownloadRecord record = *found;
        co_await reattach(record);
        co_return;
    }
    co_await control(gid, false);
}

// Hands a task of an earlier run to this run's engine: a fresh address (the old one may have
// expired), the same directory and output name, and the engine's "continue" picks up the bytes
// already on disk. The record keeps its place in the list under the new gid.
QCoro::Task<void> DownloadManager::reattach(DownloadRecord record) {
    const auto alive = m_alive;
    if (!m_engineReady) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("下载引擎未初始化"));
        co_return;
    }
    const QString url = co_await downloadAddress(record.file.id);
    if (!*alive)
        co_return;
    if (url.isEmpty()) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("获取下载地址失败"));
        co_return;
    }
    try {
        Aria2Options options;
        options.insert(QStringLiteral("dir"), record.localPath);
        options.insert(QStringLiteral("out"), record.outputName);
        const QStringList uris{url};
        const QString gid = co_await m_aria2.addUri(uris, options);
        if (!*alive)
            co_return;
        const QString oldGid = record.taskId;
        const QString path = joinPath(record.localPath, record.outputName);
        m_localFilePaths.remove(oldGid);
        m_localFilePaths.insert(gid, path);
        m_claimedPaths.insert(path, record.file.id);
        m_lastControlAt.insert(gid, now());
        QList<DownloadRecord> tasks = m_active;
        for (auto& task : tasks) {
            if (task.taskId == oldGid) {
                task.taskId = gid;
                task.detached = false;
                task.status = DownloadStatus::waiting;
                task.speedText = QStringLiteral("0 B/s");
            }
        }
        publishActive(std::move(tasks));
        saveActive();
        refreshById(gid);
    } catch (const std::exception& error) {
        qWarning().noquote() << "添加下载失败: " + errorText(error);
        if (*alive && m_feedback)
            m_feedback->showNotice(QStringLiteral("添加下载失败"));
    }
}

QCoro::Task<void> DownloadManager::deleteTask(QString gid) {
    const auto alive = m_alive;
    try {
        co_await m_aria2.pauseDownload(gid);
        qDebug().noquote() << "已暂停任务: " + gid;
    } catch (const std::exception& error) {
        qDebug().noquote() << "暂停任务失败（可能已不在下载中）: " + errorText(error);
    }
    if (!*alive)
        co_return;
    try {
        co_await m_aria2.removeDownload(gid);
        qDebug().noquote() << "已从 aria2 移除任务: " + gid;
    } catch (const std::exception& error) {
        qDebug().noquote() << "从 aria2 移除任务失败（可能任务已不存在）: " + errorText(error);
    }
    if (!*alive)
        co_return;
    co_await sleep(1000);
    if (!*alive)
        co_return;

    QStringList files;
    if (const auto known = m_localFilePaths.find(gid); known != m_localFilePaths.end()) {
        files.append(*known);
    } else {
        try {
            const QList<Aria2FileData> reported = co_await m_aria2.getDownloadFiles(gid);
            for (const auto& file : reported)
                if (!file.path.isEmpty())
                    files.append(file.path);
        } catch (const std::exception& error) {
            qDebug().noquote() << "获取文件列表失败，使用本地记录作为后备: " + errorText(error);
            for (const auto& record : m_active)
                if (record.taskId == gid)
                    files.append(joinPath(record.localPath, download_names::outputFileName(record.file.name)));
        }
        if (!*alive)
            co_return;
    }
    QStringList paths;
    for (const QString& file : files) {
        paths.append(file);
        paths.append(file + QStringLiteral(".aria2"));
    }
    for (const QString& path : paths) {
        int remaining = kDeleteAttempts;
        while (remaining > 0) {
            const QFileInfo info(path);
            bool removed = false;
            QString reason;
            if (!info.exists() && !info.isSymLink()) {
                qDebug().noquote() << "文件不存在，跳过: " + path;
                break;
            }
            // Removing a large file can take a while (the file system frees its blocks, and some
            // disks discard them at once): off the UI thread. Named: g++ 12 and co_await temporaries.
            const auto removing = [path] {
                QFile file(path);
                const bool ok = file.remove();
                return std::make_pair(ok, file.errorString());
            };
            QFuture<std::pair<bool, QString>> removal = QtConcurrent::run(removing);
            const std::pair<bool, QString> outcome = co_await removal;
            if (!*alive)
                co_return;
            removed = outcome.first;
            reason = outcome.second;
            if (removed) {
                qDebug().noquote() << "已删除文件: " + path;
                break;
            }
            --remaining;
            qWarning().noquote() << QStringLiteral("删除文件失败 (剩余重试 %1): ").arg(remaining) + path + " " + reason;
            if (remaining == 0) {
                qWarning().noquote() << "最终删除失败: " + path + "，请手动删除";
                if (m_feedback)
                    m_feedback->showLongNotice(QStringLiteral("文件 ") + path + QStringLiteral(" 删除失败，请手动清理"), 3000);
                break;
            }
            co_await sleep(kDeleteWaitsMs[std::size_t(kDeleteAttempts - 1 - remaining)]);
            if (!*alive)
                co_return;
        }
    }
    m_lastControlAt.remove(gid);
    dropActive(gid);
    m_localFilePaths.remove(gid);
    m_speedSamples.remove(gid);
}

// ---- directory and speed limit ---------------------------------------------------------------------

QCoro::Task<void> DownloadManager::setDownloadDirectory(QString path) {
    if (!m_engineReady)
        throw std::runtime_error("会话未激活，无法更新目录");
    if (!QFileInfo(path).isDir() && !ensureDirectory(path))
        throw std::runtime_error(("无法创建目录: " + path).toStdString());
    const auto alive = m_alive;
    SettingsStore* store = co_await SettingsStore::open();
    co_await store->set(settings::kDownloadDirectory, path);
    if (!*alive)
        co_return;
    Aria2Options options;
    options.insert(QStringLiteral("dir"), path);
    co_await m_aria2.changeGlobalOption(options);
    if (*alive)
        m_downloadDirectory = path;
}

QCoro::Task<void> DownloadManager::setSpeedLimit(qint64 bytesPerSecond) {
    const qint64 limit = std::max<qint64>(0, bytesPerSecond);
    m_speedLimit = limit;
    const auto alive = m_alive;
    SettingsStore* store = co_await SettingsStore::open();
    co_await store->set(settings::kDownloadSpeedLimit, limit);
    if (*alive && m_engineReady) {
        Aria2Options options;
        options.insert(QStringLiteral("max-overall-download-limit"), QString::number(limit));
        co_await m_aria2.changeGlobalOption(options);
    }
}

// ---- adding downloads -------------------------------------------------------------------------------

QCoro::Task<QString> DownloadManager::downloadAddress(QString fileId) {
    try {
        nlohmann::ordered_json body;
        body["id"] = fileId.toStdString();
        const ApiResult result = co_await m_api->call(QStringLiteral("/files/downFilePc"), body, FailureFamily::Plain);
        if (result.code != 0) {
            if (m_feedback)
                m_feedback->showNotice(result.message);
            co_return QString();
        }
        if (!result.data || !result.data->contains("url") || (*result.data)["url"].is_null())
            co_return QString();
        co_return QString::fromStdString((*result.data)["url"].get<std::string>());
    } catch (const std::exception& error) {
        qWarning().noquote() << "获取下载地址失败: " + QString::fromUtf8(error.what());
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("获取失败"));
        co_return QString();
    }
}

// Two cloud files whose names clean to the same text (or that are the same text in two listings of
// one folder) would otherwise be written to one path, the later overwriting the earlier (the
// engine runs with "allow-overwrite"). Each path is claimed by the cloud file whose task writes
// it; another file that arrives at a claimed path gets the first free "name (n).ext". The same
// cloud file downloaded again keeps its path and replaces its earlier copy, as before, unless a
// running task of it still writes there (two clicks on 下载 make two files). Claims last
// for the run, also after a task ends: its file is on disk and must not be replaced either.
QString DownloadManager::claimOutputName(const QString& directory, const QString& name, const QString& fileId) {
    QString candidate = name;
    for (int n = 2;; ++n) {
        const QString path = joinPath(directory, candidate);
        const auto owner = m_claimedPaths.find(path);
        // The same file again may replace its earlier copy, but not while a task still writes it.
        const bool beingWritten = std::any_of(m_active.begin(), m_active.end(), [&](const DownloadRecord& r) {
            return joinPath(r.localPath, r.outputName) == path;
        });
        if (owner == m_claimedPaths.end() || (*owner == fileId && !beingWritten)) {
            m_claimedPaths.insert(path, fileId);
            return candidate;
        }
        candidate = download_names::numberedName(name, n);
    }
}

QCoro::Task<void> DownloadManager::addFileDownload(FileEntry entry, std::optional<QString> directory) {
    const auto alive = m_alive;
    if (!m_engineReady) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("下载引擎未初始化"));
        co_return;
    }
    const QString url = co_await downloadAddress(entry.id);
    if (!*alive)
        co_return;
    if (url.isEmpty()) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("获取下载地址失败"));
        co_return;
    }
    const QString target = directory.value_or(downloadDirectory());
    if (!QFileInfo(target).isDir() && !ensureDirectory(target)) {
        qWarning().noquote() << "创建下载目录失败: " + target;
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("无法创建下载目录"));
        co_return;
    }
    const QString outputName = claimOutputName(target, download_names::outputFileName(entry.name), entry.id);
    Aria2Options options;
    if (directory)
        options.insert(QStringLiteral("dir"), *directory);
    options.insert(QStringLiteral("out"), outputName);
    try {
        const QStringList uris{url};
        const QString gid = co_await m_aria2.addUri(uris, options);
        if (!*alive)
            co_return;
        resolveLocalPath(gid, target, outputName);
        DownloadRecord record;
        record.taskId = gid;
        record.file = entry;
        record.localPath = target;
        record.totalBytes = entry.size;
        record.status = DownloadStatus::waiting;
        record.speedText = QStringLiteral("0 B/s");
        record.createdAt = now();
        record.outputName = outputName;
        QList<DownloadRecord> tasks = m_active;
        tasks.prepend(record);
        publishActive(std::move(tasks));
        saveActive();
        refreshById(gid);
    } catch (const std::exception& error) {
        qWarning().noquote() << "添加下载失败: " + errorText(error);
        if (*alive && m_feedback)
            m_feedback->showNotice(QStringLiteral("添加下载失败"));
    }
}

QCoro::Task<void> DownloadManager::resolveLocalPath(QString gid, QString directory, QString outputName) {
    const auto alive = m_alive;
    co_await sleep(500);
    if (!*alive)
        co_return;
    QString path = joinPath(directory, outputName);
    try {
        const QList<Aria2FileData> files = co_await m_aria2.getDownloadFiles(gid);
        if (!*alive)
            co_return;
        if (!files.isEmpty() && !files.first().path.isEmpty())
            path = files.first().path;
    } catch (const std::exception& error) {
        qDebug().noquote() << "获取文件信息失败: 使用组合路径 " + errorText(error);
    }
    if (*alive)
        m_localFilePaths.insert(gid, path);
}

QCoro::Task<void> DownloadManager::downloadEntry(FileEntry entry) {
    if (entry.isFolder())
        co_await addFolderDownload(entry);
    else
        co_await addFileDownload(entry);
}

QCoro::Task<void> DownloadManager::downloadEntries(QList<FileEntry> entries) {
    if (entries.isEmpty())
        co_return;
    if (m_feedback)
        m_feedback->showLoading(QStringLiteral("准备下载..."));
    std::vector<QCoro::Task<void>> running;
    for (const auto& entry : entries)
        running.push_back(downloadEntry(entry));
    bool anyFailed = false;
    for (auto& task : running) {
        try {
            co_await task;
        } catch (const std::exception& error) {
            anyFailed = true;
            qWarning().noquote() << "批量下载出错: " + QString::fromUtf8(error.what());
        }
    }
    if (anyFailed && m_feedback)
        m_feedback->showNotice(QStringLiteral("部分文件下载失败"));
    if (m_feedback)
        m_feedback->dismissLoading();
}

QCoro::Task<ApiResult> DownloadManager::listingPage(QString folderId, int page) {
    const auto alive = m_alive;
    AsyncGate* lock = m_listingLock;
    co_await lock->enter();
    if (!*alive)
        co_return ApiResult{};
    try {
        for (qint64 elapsed = m_lastListRequestAt.msecsTo(now()); elapsed < kMinListSpacingMs;
             elapsed = m_lastListRequestAt.msecsTo(now())) {
            co_await sleep(int(kMinListSpacingMs - elapsed));
            if (!*alive)
                co_return ApiResult{};
        }
        m_lastListRequestAt = now();
        ApiResult result = co_await m_files->getFilesList(folderId, page, kListingPageSize);
        // Counted again from the answer: a request that took long to leave (a new connection, a
        // token refresh) would otherwise reach the service less than a second before the next.
        if (*alive) {
            m_lastListRequestAt = now();
            lock->leave();
        }
        co_return result;
    } catch (...) {
        if (*alive)
            lock->leave();
        throw;
    }
}

QCoro::Task<void> DownloadManager::scanFolder(std::shared_ptr<FolderRun> run, QString relativePath,
                                              QString folderId) {
    const auto alive = m_alive;
    for (int page = 1;; ++page) {
        const ApiResult result = co_await listingPage(folderId, page);
        if (!*alive)
            co_return;
        if (result.code != 0)
            throw std::runtime_error(("获取文件夹列表失败: " + result.message).toStdString());
        const QList<FileEntry> items = entriesFromData(result.data);
        std::vector<QCoro::Task<void>> additions;
        for (const FileEntry& item : items) {
            if (!item.isFolder()) {
                const QString directory = relativePath.isEmpty() ? run->localRoot
                                                                 : joinPath(run->localRoot, relativePath);
                additions.push_back(run->pool.run([this, run, item, directory, alive]() -> QCoro::Task<void> {
                    if (!*alive)
                        co_return;
                    try {
                        if (!QFileInfo(directory).isDir() && !ensureDirectory(directory))
                            throw std::runtime_error("无法创建目录 " + directory.toStdString());
                        co_await addFileDownload(item, directory);
                        ++run->added;
                    } catch (const std::exception& error) {
                        ++run->failed;
                        run->failures.append(item.name + QStringLiteral(": ") + QString::fromUtf8(error.what()));
                    }
                }));
            } else {
                // Every folder level is cleaned as a file name is: a listing cannot lead outside the root.
                const QString name = download_names::safeComponent(item.name);
                const QString childPath = relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
                const QString local = joinPath(run->localRoot, childPath);
                if (!QFileInfo(local).isDir() && !ensureDirectory(local))
                    run->failures.append(QStringLiteral("创建文件夹 ") + item.name + QStringLiteral(" 失败: ") + local);
                co_await scanFolder(run, childPath, item.id);
                if (!*alive)
                    co_return;
            }
        }
        for (auto& addition : additions)
            co_await addition;
        if (!*alive)
            co_return;
        if (items.size() < kListingPageSize)
            break;
    }
}

QCoro::Task<void> DownloadManager::addFolderDownload(FileEntry folder) {
    const auto alive = m_alive;
    if (!m_engineReady) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("下载引擎未初始化"));
        co_return;
    }
    auto run = std::make_shared<FolderRun>();
    run->localRoot = joinPath(downloadDirectory(), download_names::safeComponent(folder.name));
    if (!QFileInfo(run->localRoot).isDir() && !ensureDirectory(run->localRoot)) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("无法创建文件夹: ") + folder.name);
        co_return;
    }
    if (m_feedback)
        m_feedback->showLoading(QStringLiteral("正在扫描文件夹..."));
    try {
        co_await scanFolder(run, QString(), folder.id);
    } catch (const std::exception& error) {
        if (!*alive)
            co_return;
        if (m_feedback) {
            m_feedback->dismissLoading();
            m_feedback->showNotice(QStringLiteral("文件夹扫描失败: ") + QString::fromUtf8(error.what()));
        }
        co_return;
    }
    if (!*alive)
        co_return;
    if (m_feedback)
        m_feedback->dismissLoading();
    if (run->added + run->failed > 0) {
        QString text = QStringLiteral("已添加 %1 个文件").arg(run->added);
        if (run->failed > 0)
            text += QStringLiteral("，%1 个文件失败").arg(run->failed);
        if (m_feedback)
            m_feedback->showNotice(text);
        if (!run->failures.isEmpty()) {
            qWarning().noquote() << "以下文件添加失败:";
            for (const QString& failure : run->failures)
                qWarning().noquote() << failure;
        }
    } else if (m_feedback) {
        m_feedback->showNotice(QStringLiteral("文件夹为空"));
    }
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
