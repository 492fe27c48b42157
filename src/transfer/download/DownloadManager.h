#pragma once

#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadRecord.h"

#include <QDateTime>
#include <QHash>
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
// the finished records in the settings store. UI thread only; every operation is a coroutine that
// interleaves with the others at its waits, and every list change replaces the whole list.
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

    const QList<DownloadRecord>& activeTasks() const { return m_active; }
    const QList<DownloadRecord>& completedTasks() const { return m_completed; }
    QString downloadDirectory() const { return m_downloadDirectory.value_or(QString()); }
    // The full local path of a task's file, when known.
    std::optional<QString> localFilePath(const QString& gid) const;

    // Raises std::runtime_error (message shown as is) when the engine is not ready or the folder
    // cannot be made.
    QCoro::Task<void> setDownloadDirectory(QString path);
    // Bytes per second for all downloads together; 0 lifts the limit. Stored and, when the engine
    // runs, applied at once.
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

    QDateTime now() const { return m_options.clock(); }
    QCoro::Task<void> sleep(int ms) { return m_options.sleep(ms); }
    void publishActive(QList<DownloadRecord> tasks);
    void publishCompleted(QList<DownloadRecord> tasks);
    void saveCompleted();
    void saveActive();
    void loadCompleted();
    void loadActive();
    void moveToFinished(const DownloadRecord& record);
    void dropActive(const QString& gid);
    QCoro::Task<void> refreshById(QString gid);
    QCoro::Task<void> poll();
    QCoro::Task<bool> control(QString gid, bool pause);
    QCoro::Task<QString> downloadAddress(QString fileId);
    QCoro::Task<ApiResult> listingPage(QString folderId, int page);
    QCoro::Task<void> scanFolder(std::shared_ptr<FolderRun> run, QString relativePath, QString folderId);
    QCoro::Task<void> resolveLocalPath(QString gid, QString directory, QString outputName);
    QCoro::Task<void> reattach(DownloadRecord record);
    // An output name in directory that no other file of this run claimed (see the .cpp).
    QString claimOutputName(const QString& directory, const QString& name, const QString& fileId);

    Aria2Client& m_aria2;
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<FileService> m_files;
    DownloadFeedback* m_feedback;
    Options m_options;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QList<DownloadRecord> m_active;
    QList<DownloadRecord> m_completed;
    QHash<QString, QPair<qint64, QDateTime>> m_speedSamples;
    // Tasks whose end has been handled. The poll and an engine event can read the same end at
    // once; only the first may file the finished record or tell the user of the failure.
    QSet<QString> m_settled;
    bool m_libraryReady = false;
    bool m_engineReady = false;
    QTimer* m_pollTimer = nullptr;
    QMetaObject::Connection m_eventSubscription;
    bool m_polling = false;
    qint64 m_speedLimit = 0;
    QHash<QString, QDateTime> m_lastControlAt;
    QHash<QString, QString> m_localFilePaths;
    std::optional<QString> m_downloadDirectory;
    QDateTime m_lastListRequestAt = QDateTime::fromMSecsSinceEpoch(0);
    AsyncGate* m_listingLock;
    // Full path -> id of the cloud file that a task of this run writes there.
    QHash<QString, QString> m_claimedPaths;
};

} // namespace zelvo
