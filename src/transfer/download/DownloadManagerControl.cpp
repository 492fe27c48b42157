// DownloadManager: pause, resume and delete, the restored tasks' return to the engine, and the
// engine's folder and speed limit. Every engine answer is checked: a refused step leaves the task
// as it was and says so once.
#include "transfer/download/DownloadManager.h"

#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManagerSupport.h"
#include "transfer/download/DownloadNames.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>

namespace zelvo {

using namespace download_support;

namespace {

constexpr int kControlCooldownSeconds = 10;
// An address this close to its end is taken as gone: the engine's first request may come later.
constexpr qint64 kAddressMarginMs = 60 * 1000;
constexpr int kDeleteAttempts = 6;
// Waits before the second to the sixth attempt to remove a file (a viewer or a virus scanner may
// hold it for a moment).
constexpr std::array<int, kDeleteAttempts - 1> kDeleteWaitsMs{500, 1000, 1500, 2000, 2500};

// One engine step's outcome: accepted, or refused with the engine's reason for the log.
struct EngineAnswer {
    bool accepted = false;
    QString reason;
};

// The call is made by the caller and handed over named (g++ 12 mishandles the temporaries of a
// lambda or call inside a co_await expression).
QCoro::Task<EngineAnswer> ask(QCoro::Task<int> call) {
    try {
        const int code = co_await std::move(call);
        if (code == 0)
            co_return EngineAnswer{true, {}};
        co_return EngineAnswer{false, QStringLiteral("引擎返回 %1").arg(code)};
    } catch (const std::exception& error) {
        co_return EngineAnswer{false, errorText(error)};
    }
}

} // namespace

// ---- pause, resume, delete -------------------------------------------------------------------------

QCoro::Task<bool> DownloadManager::control(QString gid, bool pause) {
    const QDateTime at = now();
    bool foreign = false;
    const TaskPtr task = ownTask(gid, &foreign);
    if (foreign)
        co_return false;
    const std::optional<QDateTime> before = task ? task->lastControlAt() : std::nullopt;
    if (before && before->secsTo(at) < kControlCooldownSeconds) {
        qDebug().noquote() << "操作太频繁，请等待10秒后再试";
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("操作太频繁，请等待10秒"));
        co_return false;
    }
    if (task)
        task->setLastControlAt(at);
    const QString name = task ? task->record().file.name : QString();
    const auto alive = m_alive;
    QCoro::Task<int> call = pause ? m_aria2.pauseDownload(gid) : m_aria2.unpauseDownload(gid);
    const EngineAnswer answer = co_await ask(std::move(call));
    if (!*alive)
        co_return false;
    if (!answer.accepted) {
        // Nothing changed, so nothing starts the cooldown either.
        if (task && task->gid() == gid)
            task->setLastControlAt(before);
        qWarning().noquote() << (pause ? "暂停任务失败: " : "恢复任务失败: ") + gid + " " + answer.reason;
        if (m_feedback)
            m_feedback->showNotice(
                (pause ? QStringLiteral("操作失败：无法暂停 ") : QStringLiteral("操作失败：无法继续 ")) +
                name);
        co_return false;
    }
    // Kept with the record, so that a restart brings a paused task back paused and the others running.
    replaceActive(gid, [pause](DownloadTask& task) { task.setUserPaused(pause); });
    co_return true;
}

QCoro::Task<void> DownloadManager::pauseTask(QString gid) {
    bool foreign = false;
    const TaskPtr found = ownTask(gid, &foreign);
    if (foreign)
        co_return;
    if (found && found->state() == DownloadTask::State::detached) {
        // Not in the engine: a restored task waiting for its turn only needs to stay where it is.
        replaceActive(gid, [](DownloadTask& task) { task.holdDetached(); });
        co_return;
    }
    co_await control(gid, true);
}

QCoro::Task<void> DownloadManager::resumeTask(QString gid) {
    bool foreign = false;
    const TaskPtr found = ownTask(gid, &foreign);
    if (foreign)
        co_return;
    if (found && found->state() == DownloadTask::State::detached) {
        co_await reattach(found);
        co_return;
    }
    // Paused past the life of its address (overnight, say): continued as it is, the engine would
    // ask with an address the service refuses and fail the download. It leaves the engine, which
    // keeps its partial file and control file, and comes back with a fresh address, continuing
    // where it stopped.
    const std::optional<qint64> expiry = found ? found->addressExpiry() : std::nullopt;
    if (found && found->state() == DownloadTask::State::paused && expiry &&
        *expiry - now().toMSecsSinceEpoch() < kAddressMarginMs) {
        const auto alive = m_alive;
        const QString name = found->record().file.name;
        replaceActive(gid, [](DownloadTask& task) { task.detach(); });
        QCoro::Task<int> removing = m_aria2.removeDownload(gid);
        const EngineAnswer removal = co_await ask(std::move(removing));
        if (!*alive)
            co_return;
        if (!removal.accepted) {
            replaceActive(gid, [](DownloadTask& task) { task.returnToEngine(); });
            qWarning().noquote() << "恢复任务失败: " + gid + " " + removal.reason;
            if (m_feedback)
                m_feedback->showNotice(QStringLiteral("操作失败：无法继续 ") + name);
            co_return;
        }
        const TaskPtr again = m_active.find(gid);
        if (!again)
            co_return;
        again->setAddressExpiry(std::nullopt);
        co_await reattach(again);
        co_return;
    }
    co_await control(gid, false);
}

void DownloadManager::continueRestored() {
    if (!m_engineReady || m_account.isEmpty())
        return;
    // A snapshot: a reattach may change the list before it first waits.
    const DownloadTaskList& own = m_active.of(m_account);
    const QList<TaskPtr> tasks(own.begin(), own.end());
    for (const auto& task : tasks)
        if (task->state() == DownloadTask::State::detached && !task->record().userPaused &&
            !task->reattaching())
            reattach(task);
}

// Hands a task of an earlier run to this run's engine: a fresh address (the old one may have
// expired), the same directory and output name. What is on disk decides how:
// - the partial file with its control file: the engine continues from the control file;
// - the partial file without its control file: nothing says which bytes are good, so it is ours
//   to replace and the task starts from zero ("allow-overwrite" for this task alone);
// - a control file without its file: the stale control file goes and the task starts from zero;
// - something else at the path (a folder, or a file larger than the entry): a new free name.
// The record keeps its place in the list under the new gid.
QCoro::Task<void> DownloadManager::reattach(TaskPtr task) {
    const auto alive = m_alive;
    if (!m_engineReady) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("下载引擎未初始化"));
        co_return;
    }
    const DownloadRecord record = task->record();
    const QString oldGid = record.taskId;
    if (task->reattaching() || task->deleting())
        co_return;
    task->setReattaching(true);
    const QString url = co_await downloadAddress(record.file.id);
    if (!*alive)
        co_return;
    if (url.isEmpty()) {
        if (m_feedback && !task->deleting())
            m_feedback->showNotice(QStringLiteral("获取下载地址失败"));
        co_await endReattach(task);
        co_return;
    }
    QString outputName = record.outputName;
    QString path = joinPath(record.localPath, outputName);
    const QFileInfo file(path);
    const bool hasControl = existsOnDisk(controlFilePath(path));
    bool replacePartial = false;
    if (existsOnDisk(path) && (!file.isFile() || file.size() > std::max<qint64>(record.file.size, 0))) {
        m_claimedPaths.remove(path);
        if (!QFileInfo(record.localPath).isDir() && !ensureDirectory(record.localPath)) {
            if (m_feedback)
                m_feedback->showNotice(QStringLiteral("无法创建下载目录"));
            co_await endReattach(task);
            co_return;
        }
        outputName = claimOutputName(record.localPath, download_names::outputFileName(record.file.name));
        path = joinPath(record.localPath, outputName);
        qWarning().noquote() << "原下载位置已被占用，改存为: " + path;
    } else if (file.isFile() && !hasControl) {
        replacePartial = true;
        qDebug().noquote() << "部分文件缺少控制文件，从头下载: " + path;
    } else if (!existsOnDisk(path) && hasControl) {
        QFile::remove(controlFilePath(path));
    }
    if (!QFileInfo(record.localPath).isDir() && !ensureDirectory(record.localPath)) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("无法创建下载目录"));
        co_await endReattach(task);
        co_return;
    }
    QString gid;
    try {
        Aria2Options options;
        options.insert(QStringLiteral("dir"), record.localPath);
        options.insert(QStringLiteral("out"), outputName);
        if (replacePartial)
            options.insert(QStringLiteral("allow-overwrite"), QStringLiteral("true"));
        const QStringList uris{url};
        gid = co_await m_aria2.addUri(uris, options);
    } catch (const std::exception& error) {
        qWarning().noquote() << "添加下载失败: " + errorText(error);
    }
    if (!*alive)
        co_return;
    if (gid.isEmpty()) {
        if (m_feedback && !task->deleting())
            m_feedback->showNotice(QStringLiteral("添加下载失败"));
        co_await endReattach(task);
        co_return;
    }
    m_claimedPaths.insert(path);
    // Deleted while the engine took it: the engine's new download goes too, with what it writes,
    // as any delete of a running task does.
    if (task->deleting() || m_active.find(oldGid) != task) {
        task->setReattaching(false);
        task->setDeleting(true);
        task->setLocalFilePath(path);
        co_await removeTask(task, gid, true);
        co_return;
    }
    if (task->attach(gid, outputName, path, addressExpiry(url), now(), replacePartial))
        m_active.rekeyed(oldGid, task.get());
    else
        task->setReattaching(false);
    publishActive();
    saveActive();
    refreshById(gid);
}

QCoro::Task<void> DownloadManager::endReattach(TaskPtr task) {
    task->setReattaching(false);
    if (task->deleting()) {
        co_await removeTask(task, task->gid(), false);
        co_return;
    }
    // Back to where it was: paused, with nothing behind it, until the user continues it.
    replaceActive(task->gid(), [](DownloadTask& held) {
        if (held.holdDetached())
            held.showNoSpeed();
    });
}

QCoro::Task<void> DownloadManager::deleteTask(QString gid) {
    bool foreign = false;
    const TaskPtr found = ownTask(gid, &foreign);
    if (foreign)
        co_return;
    // Deleted once already: the first delete is under way.
    if (found && found->deleting())
        co_return;
    if (found)
        found->setDeleting(true);
    // On its way back to the engine: the reattach ends the delete once the engine has answered, so
    // that what the engine was given goes as well (see reattach).
    if (found && found->reattaching())
        co_return;
    // A restored task the engine of this run never had: only its files are left to remove.
    co_await removeTask(found, gid, !found || found->state() != DownloadTask::State::detached);
}

QCoro::Task<void> DownloadManager::removeTask(TaskPtr task, QString engineGid, bool inEngine) {
    const auto alive = m_alive;
    const QString name = task ? task->record().file.name : QString();
    if (inEngine) {
        try {
            co_await m_aria2.pauseDownload(engineGid);
            qDebug().noquote() << "已暂停任务: " + engineGid;
        } catch (const std::exception& error) {
            qDebug().noquote() << "暂停任务失败（可能已不在下载中）: " + errorText(error);
        }
        if (!*alive)
            co_return;
        QCoro::Task<int> call = m_aria2.removeDownload(engineGid);
        const EngineAnswer removal = co_await ask(std::move(call));
        if (!*alive)
            co_return;
        if (!removal.accepted) {
            // The engine may still write the file (or has just finished it): it stays, and so
            // does the task, for the next poll to settle.
            if (task)
                task->setDeleting(false);
            qWarning().noquote() << "从 aria2 移除任务失败: " + engineGid + " " + removal.reason;
            if (m_feedback)
                m_feedback->showNotice(QStringLiteral("操作失败：无法删除任务 ") + name);
            co_return;
        }
        qDebug().noquote() << "已从 aria2 移除任务: " + engineGid;
    }
    co_await sleep(1000);
    if (!*alive)
        co_return;

    QStringList files;
    // Held from the start: a poll meanwhile may have dropped it from the list, but its files are
    // still to go.
    const TaskPtr known = task ? task : findTask(engineGid);
    if (known && known->localFilePath()) {
        files.append(*known->localFilePath());
    } else {
        try {
            const QList<Aria2FileData> reported = co_await m_aria2.getDownloadFiles(engineGid);
            for (const auto& file : reported)
                if (!file.path.isEmpty())
                    files.append(file.path);
        } catch (const std::exception& error) {
            qDebug().noquote() << "获取文件列表失败，使用本地记录作为后备: " + errorText(error);
            if (known)
                files.append(joinPath(known->record().localPath,
                                      download_names::outputFileName(known->record().file.name)));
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
            qWarning().noquote() << QStringLiteral("删除文件失败 (剩余重试 %1): ").arg(remaining) + path +
                                        " " + reason;
            if (remaining == 0) {
                qWarning().noquote() << "最终删除失败: " + path + "，请手动删除";
                if (m_feedback)
                    m_feedback->showLongNotice(
                        QStringLiteral("文件 ") + path + QStringLiteral(" 删除失败，请手动清理"), 3000);
                break;
            }
            co_await sleep(kDeleteWaitsMs[std::size_t(kDeleteAttempts - 1 - remaining)]);
            if (!*alive)
                co_return;
        }
    }
    for (const QString& file : files)
        m_claimedPaths.remove(file);
    dropActive(task ? task->gid() : engineGid);
}

// ---- directory and speed limit ---------------------------------------------------------------------

QCoro::Task<void> DownloadManager::setDownloadDirectory(QString path) {
    if (!m_engineReady)
        throw std::runtime_error("会话未激活，无法更新目录");
    if (!QFileInfo(path).isDir() && !ensureDirectory(path))
        throw std::runtime_error(("无法创建目录: " + path).toStdString());
    const auto alive = m_alive;
    // The engine first: a folder it refuses is neither stored nor used for the next downloads.
    Aria2Options options;
    options.insert(QStringLiteral("dir"), path);
    QCoro::Task<int> call = m_aria2.changeGlobalOption(options);
    const EngineAnswer answer = co_await ask(std::move(call));
    if (!*alive)
        co_return;
    if (!answer.accepted) {
        qWarning().noquote() << "下载引擎拒绝更改下载目录: " + path + " " + answer.reason;
        throw std::runtime_error("操作失败，下载引擎未接受该目录");
    }
    SettingsStore* store = co_await SettingsStore::open();
    if (!*alive)
        co_return;
    co_await store->set(settings::kDownloadDirectory, path);
    if (*alive)
        m_downloadDirectory = path;
}

QCoro::Task<void> DownloadManager::setSpeedLimit(qint64 bytesPerSecond) {
    const qint64 limit = std::max<qint64>(0, bytesPerSecond);
    const auto alive = m_alive;
    if (m_engineReady) {
        Aria2Options options;
        options.insert(QStringLiteral("max-overall-download-limit"), QString::number(limit));
        QCoro::Task<int> call = m_aria2.changeGlobalOption(options);
        const EngineAnswer answer = co_await ask(std::move(call));
        if (!*alive)
            co_return;
        if (!answer.accepted) {
            qWarning().noquote() << QStringLiteral("下载引擎拒绝更改限速: %1 ").arg(limit) + answer.reason;
            throw std::runtime_error("操作失败，下载引擎未接受该限速");
        }
    }
    m_speedLimit = limit;
    SettingsStore* store = co_await SettingsStore::open();
    if (!*alive)
        co_return;
    co_await store->set(settings::kDownloadSpeedLimit, limit);
}
} // namespace zelvo
