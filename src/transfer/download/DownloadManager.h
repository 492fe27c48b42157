#pragma once

#include "transfer/download/AccountTaskLists.h"
#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadRecord.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

class ApiClient;
class AsyncGate;
class DownloadFeedback;
class FileService;
struct ApiResult;

// Owns every download task: starts the engine, adds cloud files (one file, a folder tree, a
// selection), polls the running tasks once a second, pauses, resumes and deletes them, and keeps
// the finished records in the settings store. Each task is a DownloadTask that keeps its own state
// and engine-side facts; the manager schedules them and speaks the engine's protocol. UI thread
// only; every operation is a coroutine that interleaves with the others at its waits.
class DownloadManager : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Where downloads go when no directory was chosen or the chosen one is gone.
        QString defaultDirectory;
        // Clock and waits, replaceable so that tests can step over the 10-second rules.
        std::function<QDateTime()> clock;
        std::function<QCoro::Task<void>(int ms)> sleep;
        int pollIntervalMs = 1000;
    };

    static constexpr int kMaxFinishedRecords = 100;
    static constexpr int kListingPageSize = 100;
    static constexpr int kFolderSlots = 5;

    // The engine options of every session, after "dir".
    static const QList<QPair<QString, QString>>& globalDownloadOptions();

    DownloadManager(Aria2Client& aria2, std::shared_ptr<ApiClient> api, std::shared_ptr<FileService> files,
                    DownloadFeedback* feedback, Options options, QObject* parent = nullptr);
    ~DownloadManager() override;

    QCoro::Task<void> start();
    // For the end of the process: stops polling and listening to the engine; nothing the manager
    // started resumes afterwards.
    void shutdown();
    bool libraryReady() const { return m_libraryReady; }
    bool engineReady() const { return m_engineReady; }

    // The signed-in account. Every task belongs to the account that started it and is held in that
    // account's list: the lists shown, the counts and the notices are the signed-in account's list,
    // and pause, resume and delete act on it only. A task already in the engine goes on under
    // another account (it needs no token) and is filed in its owner's list. The first
    // account set takes the tasks stored before tasks had owners. Restored tasks of the account
    // that were running or waiting continue by themselves.
    void setAccount(const QString& uid);
    QString account() const { return m_account; }

    // The signed-in account's tasks.
    const QList<DownloadRecord>& activeTasks() const { return m_shownActive; }
    const QList<DownloadRecord>& completedTasks() const { return m_shownCompleted; }
    QString downloadDirectory() const { return m_downloadDirectory.value_or(QString()); }
    // The full local path of a task's file, when known.
    std::optional<QString> localFilePath(const QString& gid) const;

    // Raises std::runtime_error (message shown as is) when the engine is not ready, the folder
    // cannot be made or the engine refuses it; a refused folder is not stored.
    QCoro::Task<void> setDownloadDirectory(QString path);
    // Bytes per second for all downloads together; 0 lifts the limit. Applied at once when the
    // engine runs, then stored; a limit the engine refuses raises std::runtime_error and is
    // neither kept nor stored.
    QCoro::Task<void> setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const { return m_speedLimit; }

    QCoro::Task<void> downloadEntry(FileEntry entry);
    QCoro::Task<void> downloadEntries(QList<FileEntry> entries);
    QCoro::Task<void> addFileDownload(FileEntry entry, std::optional<QString> directory = std::nullopt);
    QCoro::Task<void> addFolderDownload(FileEntry folder);

    QCoro::Task<void> pauseTask(QString gid);
    QCoro::Task<void> resumeTask(QString gid);
    QCoro::Task<void> deleteTask(QString gid);
    void removeCompletedRecord(const QString& taskId);
    QCoro::Task<std::optional<DownloadRecord>> refreshTask(DownloadRecord record);

    // "1.5 MB/s"; one digit after the point in every unit.
    static QString formatSpeed(double bytesPerSecond);

signals:
    void activeTasksChanged();
    void completedTasksChanged();
    // A task of this run reached its end: filed as finished, or failed and dropped.
    void taskFinished(const zelvo::DownloadRecord& record);
    void taskFailed(const zelvo::DownloadRecord& record);

private:
    struct FolderRun;
    using TaskPtr = DownloadTaskList::TaskPtr;

    QDateTime now() const { return m_options.clock(); }
    QCoro::Task<void> sleep(int ms) { return m_options.sleep(ms); }
    // Whether the task is in the signed-in account's list of unfinished tasks: only then is its
    // end announced.
    bool heldBySignedIn(const TaskPtr& task) const;
    // A task of this run by gid, any account's: running or waiting first, then finished.
    TaskPtr findTask(const QString& gid) const;
    // The signed-in account's unfinished task of that gid, for the user's actions. A gid of another
    // account's task is refused (logged) and answers none with *foreign set.
    TaskPtr ownTask(const QString& gid, bool* foreign) const;
    void publishActive();
    void publishCompleted();
    void saveCompleted();
    void saveActive();
    void loadCompleted();
    void loadActive();
    void moveToFinished(TaskPtr task);
    void dropActive(const QString& gid);
    QCoro::Task<void> refreshById(QString gid);
    QCoro::Task<void> poll();
    QCoro::Task<bool> control(QString gid, bool pause);
    QCoro::Task<QString> downloadAddress(QString fileId);
    QCoro::Task<ApiResult> listingPage(QString folderId, int page);
    QCoro::Task<void> scanFolder(std::shared_ptr<FolderRun> run, QString relativePath, QString folderId);
    QCoro::Task<void> resolveLocalPath(QString gid, QString directory, QString outputName);
    QCoro::Task<void> reattach(TaskPtr task);
    // A reattach that did not get its task into the engine: the task waits, paused, or, deleted
    // meanwhile, goes with its files.
    QCoro::Task<void> endReattach(TaskPtr task);
    // The steps of a delete once the task is known: out of the engine under engineGid (when it is
    // there), its files off the disk, its row gone.
    QCoro::Task<void> removeTask(TaskPtr task, QString engineGid, bool inEngine);
    // Hands the signed-in account's restored tasks that were not paused by the user to the engine.
    void continueRestored();
    // Gives the tasks stored before tasks had owners to the signed-in account.
    void adoptOwnerless();
    // Filing a completed task: only a file on disk of the entry's size counts as finished.
    void settleCompleted(const TaskPtr& task, const DownloadRecord& record, qint64 completedLength,
                         const QString& speedText, double progress);
    void replaceActive(const QString& gid, const std::function<void(DownloadTask&)>& change);
    // An output name in directory that is free on disk and claimed by no task of ours (see the .cpp).
    QString claimOutputName(const QString& directory, const QString& name);
    bool pathTaken(const QString& path) const;

    Aria2Client& m_aria2;
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<FileService> m_files;
    DownloadFeedback* m_feedback;
    Options m_options;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Every account's tasks, a list per account; m_shown* are copies of the signed-in account's
    // lists, taken on each publish.
    AccountTaskLists m_active;
    AccountTaskLists m_completed;
    QList<DownloadRecord> m_shownActive;
    QList<DownloadRecord> m_shownCompleted;
    QString m_account;
    bool m_libraryReady = false;
    bool m_engineReady = false;
    QTimer* m_pollTimer = nullptr;
    QMetaObject::Connection m_eventSubscription;
    bool m_polling = false;
    qint64 m_speedLimit = 0;
    std::optional<QString> m_downloadDirectory;
    QDateTime m_lastListRequestAt = QDateTime::fromMSecsSinceEpoch(0);
    AsyncGate* m_listingLock;
    // Full paths that a task of ours writes (or wrote in this run): a new task never takes one.
    QSet<QString> m_claimedPaths;
};

} // namespace zelvo
