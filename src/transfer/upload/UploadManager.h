#pragma once

#include "transfer/upload/AccountUploadLists.h"
#include "transfer/upload/StorageClient.h"
#include "transfer/upload/UploadRecord.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

class ApiClient;
class SettingsStore;
class TaskPool;
class UploadFeedback;
class UploadRun;

// A local file chosen for upload and its path relative to what the user chose.
struct UploadCandidate {
    QString path;
    QString relativePath;
};

// The process-wide owner of the upload records: prepares chosen files (hashing, the file check,
// the multipart session), sends their chunks to the storage host, commits, and keeps the list in
// the settings store. Everything runs on the UI thread's event loop; record changes happen between
// awaits, so the list and chunk locks of the design are the event loop itself.
//
// Each upload is an UploadTask (its record, owner, stored form and steps), held in its owner's list;
// the manager keeps the scheduling and the storage host's protocol. Records belong to the account
// that created them: only the current account's list is shown, counted and run; records stored
// before owners were kept go to the first account that signs in. Switching account holds the
// others' uploads (runs stopped, waiting ones left waiting, nothing failed) and continues them when
// their account signs in again; so does a restart for uploads that were running or waiting when
// the client stopped.
class UploadManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The retry policy waits n units plus up to half a unit after the n-th failed attempt.
        std::chrono::milliseconds retryUnit{1000};
        // The service client for "/files/findFile" (with the signed-in account's token).
        std::shared_ptr<ApiClient> api;
        // The file category of a name (the file browser's classifier); 9 when not set.
        std::function<int(const QString&)> categoryForName;
        // At most this many chunk PUTs of one run in flight.
        int chunksInFlight = 3;
        // How long a chunk address is used when its expiry cannot be read from it; one whose expiry
        // can be read is used for half the time it had left when it was fetched.
        std::chrono::milliseconds addressMaxAge{10 * 60 * 1000};
    };

    explicit UploadManager(QObject* parent = nullptr);
    explicit UploadManager(Options options, QObject* parent = nullptr);
    ~UploadManager() override;

    // Loads the stored records and starts the speed timer; later calls wait for the same load.
    QCoro::Task<void> start();
    bool isLoaded() const { return m_loaded; }

    void setApiClient(std::shared_ptr<ApiClient> api) { m_options.api = std::move(api); }
    // The signed-in account (the user's id); empty when signed out.
    void setAccount(const QString& uid);
    QString account() const { return m_account; }

    // For quitting: stops every run with its progress kept (runs and waiting uploads continue by
    // themselves after the next start), cancels hashing, and writes the list to disk. Returns
    // without waiting for the network or the hashing threads; nothing starts afterwards.
    void shutdown();

    // Every record of every account, in creation order.
    QList<UploadRecord> records() const;
    // Every record of every account, in creation order, without copying them (records carry their
    // chunk sets); `shown` tells whether the signed-in account owns it. For observers that read the
    // list on every change.
    void forEachRecord(const std::function<void(const UploadRecord& record, bool shown)>& visit) const;
    std::optional<UploadRecord> record(const QString& id) const;
    // The current account's records: enqueued, running, paused or failed, in creation order.
    QList<UploadRecord> activeUploads() const;
    // The current account's completed records, newest first.
    QList<UploadRecord> finishedUploads() const;

    // Sends the missing chunks and commits; returns when the run has ended.
    QCoro::Task<void> runUpload(QString id);
    void pauseUpload(const QString& id);
    QCoro::Task<void> resumeUpload(QString id);
    void cancelUpload(const QString& id);
    void removeTask(const QString& id);
    void completeUpload(const QString& id);

    // Stores the list under upload_tasks. Re-encodes only records changed since the last save;
    // the settings store writes off the UI thread. Completes when the store has written.
    QCoro::Task<void> saveTasks();
    QCoro::Task<void> loadTasks();

    // The three ways in. `uploadSlots` is the page's one-slot pool; `feedback` its overlay, notices
    // and pickers (held only while needed).
    QCoro::Task<void> addDroppedItems(QStringList items, QString uid, QString parentId,
                                      std::shared_ptr<TaskPool> uploadSlots, std::shared_ptr<UploadFeedback> feedback);
    QCoro::Task<void> addPickedFolder(QString uid, QString parentId, std::shared_ptr<TaskPool> uploadSlots,
                                      std::shared_ptr<UploadFeedback> feedback);
    QCoro::Task<void> addPickedFiles(QString uid, QString parentId, std::shared_ptr<TaskPool> uploadSlots,
                                     std::shared_ptr<UploadFeedback> feedback);

    // Appends a new enqueued record for the file and saves; returns its id.
    QCoro::Task<QString> createTask(QString path, QString name, qint64 size);
    // Hashing, the file check, the session and the run of one created record; never throws.
    QCoro::Task<void> prepareAndUpload(QString path, QString id, QString name, qint64 size, QString uid,
                                       QString parentId, QString relativePath, std::shared_ptr<TaskPool> uploadSlots,
                                       std::shared_ptr<UploadFeedback> feedback);

    // The files below a folder, each with prefix + the path below the folder, in listing order.
    static QList<UploadCandidate> collectFolder(const QString& folder, const QString& prefix);

    // For lists that follow the records without copying them all at every change: listRevision()
    // moves when a record may have joined or left a list (added, removed, status changed, account
    // changed); between two such moves, forEachChangedSince(r) visits the signed-in account's
    // records edited after revision() was r.
    quint64 listRevision() const { return m_listRevision; }
    quint64 revision() const { return m_revision; }
    void forEachChangedSince(quint64 revision, const std::function<void(const UploadRecord& record)>& visit) const;

    // Number of records encoded since the manager was made (for tests and benchmarks).
    int encodeCount() const { return m_encodeCount; }

signals:
    // After every change of a record, and once per speed tick.
    void changed();

private:
    using TaskPtr = AccountUploadLists::TaskPtr;
    enum class Commit { Done, Incomplete };

    // Marks the record for the next save and for the lists' next look.
    void touch(UploadTask& task);
    // Records were added or removed: the lists change.
    void tasksChanged();
    UploadTask* find(const QString& id) const;
    // The record's fields to change (its status changes only through the task's steps); marks it
    // for the next save. Null when it is gone.
    UploadRecord* edit(const QString& id);
    // Whether the signed-in account's list holds it.
    bool visible(const QString& id) const;
    // Gives the records stored before owners were kept to the signed-in account; false when there
    // were none.
    bool adoptOwnerless();
    // A unique record id for a file of this name created at `ms` (later milliseconds when taken).
    QString freshId(qint64 ms, const QString& name) const;
    // Continues the held uploads of the signed-in account.
    void continueHeld();
    // Prepares a waiting record again (after a restart or a change of account), one at a time.
    QCoro::Task<void> prepareAgain(QString id);
    void notify();
    void save(); // saveTasks without waiting
    void fail(const QString& id, const QString& message);
    void unregisterRun(const QString& id, const std::shared_ptr<UploadRun>& run);
    // A text for the user when the local file is no longer what was hashed, else none.
    std::optional<QString> localFileChanged(const QString& id) const;

    // Asks the storage host which chunks it misses and takes fresh addresses for them; returns the
    // failure's text, or none.
    QCoro::Task<std::optional<QString>> fetchAddresses(QString id, std::shared_ptr<UploadRun> run);
    QCoro::Task<void> fetchOnce(QString id, std::shared_ptr<UploadRun> run);
    bool addressUsable(const QString& id, int index, const UploadRun& run) const;
    QCoro::Task<void> sendChunk(QString id, std::shared_ptr<UploadRun> run, int index);
    QCoro::Task<void> putChunk(QString id, std::shared_ptr<UploadRun> run, int index);
    QCoro::Task<Commit> commit(QString id);
    // Waits after the n-th failed attempt; returns early when the token is cancelled.
    QCoro::Task<void> retryWait(int attempt, std::shared_ptr<CancelToken> token);
    void speedTick();

    QCoro::Task<void> addCandidates(QList<UploadCandidate> candidates, QString uid, QString parentId,
                                    std::shared_ptr<TaskPool> uploadSlots, std::shared_ptr<UploadFeedback> feedback);
    QCoro::Task<void> prepare(QString path, QString id, QString name, qint64 size, QString uid, QString parentId,
                              QString relativePath, std::shared_ptr<UploadFeedback> feedback);
    // Leaves a record of an account that is not signed in waiting, quietly, for its owner.
    void hold(const QString& id);
    // Opens the upload anew after the host dropped its session: the digests are kept, the file
    // check and the session are asked again, and every chunk is sent again.
    QCoro::Task<void> reopenSession(QString id, QString reason);

    Options m_options;
    SettingsStore* m_store = nullptr;
    bool m_loaded = false;
    bool m_loading = false;
    QString m_account;
    AccountUploadLists m_tasks;
    quint64 m_revision = 0;
    quint64 m_listRevision = 0;
    // A side state changed since the last save (they are stored together, under a key of their own).
    bool m_sidesDirty = false;
    QHash<QString, std::shared_ptr<UploadRun>> m_runs;
    // Records between the start and the end of their preparation (and the run that follows it).
    QSet<QString> m_preparing;
    // Cancel flags of the hashing jobs running now.
    QList<std::shared_ptr<std::atomic<bool>>> m_hashCancels;
    // The one slot of preparations that start again without a page.
    std::shared_ptr<TaskPool> m_againSlots;
    bool m_shutDown = false;
    QTimer m_speedTimer;
    StorageClient m_storage;
    int m_encodeCount = 0;
};

} // namespace zelvo
