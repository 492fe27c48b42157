#include "transfer/upload/UploadManager.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/TaskPool.h"
#include "base/TransferCounts.h"
#include "transfer/upload/UploadRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <functional>

namespace zelvo {

namespace {

const QString kPausedReason = QStringLiteral("Paused by user");
const QString kCancelledReason = QStringLiteral("Cancelled by user");
const QString kAccountReason = QStringLiteral("Account switched");
const QString kQuitReason = QStringLiteral("Quitting");

// Files of one name added within the same millisecond (a dropped folder) would share the id of
// the stored form; the later ones take the next free millisecond.
QString unusedUploadId(qint64 ms, const QString& name, const std::function<bool(const QString&)>& taken) {
    for (;; ++ms) {
        const QString id = QStringLiteral("upload_%1_%2").arg(ms).arg(name);
        if (!taken(id))
            return id;
    }
}

} // namespace

UploadManager::UploadManager(QObject* parent) : UploadManager(Options{}, parent) {}

UploadManager::UploadManager(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_againSlots(std::make_shared<TaskPool>(1)),
      m_storage(StorageClient::formDefaults()) {
    m_speedTimer.setInterval(1000);
    connect(&m_speedTimer, &QTimer::timeout, this, &UploadManager::speedTick);
}

UploadManager::~UploadManager() {
    m_shutDown = true;
    for (const auto& cancel : std::as_const(m_hashCancels))
        cancel->store(true);
    for (const auto& run : std::as_const(m_runs))
        run->token->cancel(kCancelledReason);
}

void UploadManager::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_speedTimer.stop();
    for (const auto& cancel : std::as_const(m_hashCancels))
        cancel->store(true);
    // The runs stop here; their records keep the state they had, so that the next start continues
    // them. Chunks on their way count as not sent: the host says at the next start which it holds.
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it) {
        if (UploadRecord* r = edit(it.key())) {
            r->uploadingChunks.clear();
            r->speed = 0;
        }
        it.value()->token->cancel(kQuitReason);
    }
    QCoro::Task<void> saving = saveTasks();
    Q_UNUSED(saving); // hands the list to the store at once; the flush below makes it durable
    SettingsStore::flushPending();
}

QCoro::Task<void> UploadManager::start() {
    if (m_loaded || m_loading)
        co_return;
    m_loading = true;
    QPointer<UploadManager> self(this);
    SettingsStore* store = nullptr;
    try {
        store = co_await SettingsStore::open();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("加载任务列表失败: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_store = store;
    co_await loadTasks();
    if (!self)
        co_return;
    tasksChanged(); // ids split at load
    if (adoptOwnerless())
        save();
    m_loaded = true;
    m_loading = false;
    m_speedTimer.start();
    notify();
    continueHeld();
}

// ---- records -------------------------------------------------------------------------------

void UploadManager::touch(UploadTask& task) {
    task.touch(++m_revision);
}

void UploadManager::tasksChanged() {
    ++m_listRevision;
}

UploadTask* UploadManager::find(const QString& id) const {
    return m_tasks.find(id).get();
}

UploadRecord* UploadManager::edit(const QString& id) {
    UploadTask* task = find(id);
    if (!task)
        return nullptr;
    touch(*task);
    return &task->fields();
}

void UploadManager::forEachChangedSince(quint64 revision,
                                        const std::function<void(const UploadRecord& record)>& visit) const {
    if (revision >= m_revision)
        return;
    for (const TaskPtr& task : m_tasks.of(m_account))
        if (task->revision() > revision)
            visit(task->record());
}

QString UploadManager::freshId(qint64 ms, const QString& name) const {
    return unusedUploadId(ms, name, [this](const QString& id) { return find(id) != nullptr; });
}

bool UploadManager::visible(const QString& id) const {
    const UploadTask* task = find(id);
    return task && task->owner() == m_account;
}

QList<UploadRecord> UploadManager::records() const {
    QList<UploadRecord> out;
    out.reserve(m_tasks.size());
    for (const TaskPtr& task : m_tasks.all())
        out.append(task->record());
    return out;
}

void UploadManager::forEachRecord(const std::function<void(const UploadRecord&, bool)>& visit) const {
    for (const TaskPtr& task : m_tasks.all())
        visit(task->record(), task->owner() == m_account);
}

std::optional<UploadRecord> UploadManager::record(const QString& id) const {
    const UploadTask* task = find(id);
    return task ? std::optional<UploadRecord>(task->record()) : std::nullopt;
}

QList<UploadRecord> UploadManager::activeUploads() const {
    QList<UploadRecord> out;
    for (const TaskPtr& task : m_tasks.of(m_account))
        if (task->unfinished())
            out.append(task->record());
    return out;
}

QList<UploadRecord> UploadManager::finishedUploads() const {
    QList<UploadRecord> out;
    for (const TaskPtr& task : m_tasks.of(m_account))
        if (task->status() == UploadStatus::Complete)
            out.append(task->record());
    std::stable_sort(out.begin(), out.end(), [](const UploadRecord& a, const UploadRecord& b) {
        return a.updatedTime > b.updatedTime;
    });
    return out;
}

void UploadManager::notify() {
    for (const TaskPtr& task : m_tasks.all())
        if (task->takeListedChange())
            ++m_listRevision;
    int active = 0;
    for (const TaskPtr& task : m_tasks.of(m_account))
        active += task->unfinished();
    TransferCounts::instance().setRunningUploads(active);
    emit changed();
}

void UploadManager::setAccount(const QString& uid) {
    if (uid == m_account)
        return;
    // Another account's transfers stop here: they would go on under the new account's session.
    // They are held, not failed, and continue when their account signs in again.
    for (const TaskPtr& task : m_tasks.all()) {
        const QString owner = task->owner();
        if (owner.isEmpty() || owner == uid)
            continue;
        const auto s = task->status();
        if (const auto run = m_runs.value(task->id()))
            run->token->cancel(kAccountReason);
        if (s == UploadStatus::Running && task->pause())
            touch(*task);
        if (s == UploadStatus::Running || s == UploadStatus::Enqueued) {
            task->keepSide().held = true;
            m_sidesDirty = true;
        }
    }
    m_account = uid;
    adoptOwnerless();
    ++m_listRevision; // other records are shown now
    save();
    notify();
    continueHeld();
}

// Records stored before owners were kept cannot tell whose they are. They go to one account, the
// first that signs in after the update (on a shared computer the others never see them), rather
// than to every account.
bool UploadManager::adoptOwnerless() {
    if (m_account.isEmpty() || !m_tasks.adopt(m_account))
        return false;
    m_sidesDirty = true;
    ++m_listRevision;
    return true;
}

void UploadManager::continueHeld() {
    if (m_account.isEmpty() || !m_loaded || m_shutDown)
        return;
    QStringList runs;
    QStringList preparations;
    for (const TaskPtr& task : m_tasks.of(m_account)) {
        if (!task->side() || !task->side()->held)
            continue;
        const UploadRecord& r = task->record();
        if (r.status == UploadStatus::Paused && !r.uploadId.isEmpty())
            runs << r.id;
        else if (r.status == UploadStatus::Enqueued || r.status == UploadStatus::Paused)
            preparations << r.id;
    }
    for (const QString& id : std::as_const(runs)) {
        QCoro::Task<void> running = runUpload(id);
        Q_UNUSED(running); // runs by itself
    }
    for (const QString& id : std::as_const(preparations)) {
        QCoro::Task<void> preparing = prepareAgain(id);
        Q_UNUSED(preparing); // one at a time through the manager's own slot
    }
}

// ---- persistence -----------------------------------------------------------------------------

void UploadManager::save() {
    QCoro::Task<void> saving = saveTasks();
    Q_UNUSED(saving); // runs on by itself; a failure is logged there
}

QCoro::Task<void> UploadManager::saveTasks() {
    if (!m_store)
        co_return;
    QStringList texts;
    texts.reserve(m_tasks.size());
    for (const TaskPtr& task : m_tasks.all()) {
        bool encoded = false;
        texts.append(task->storedText(&encoded));
        m_encodeCount += encoded;
    }
    std::optional<QString> sides;
    if (m_sidesDirty) {
        sides = UploadTask::writeSides(m_tasks.all());
        m_sidesDirty = false;
    }
    SettingsStore* store = m_store;
    try {
        QCoro::Task<void> writeTasks = store->set(settings::kUploadTasks, texts);
        if (sides) {
            QCoro::Task<void> writeSides = store->set(settings::kUploadTaskContext, *sides);
            co_await std::move(writeSides);
        }
        co_await std::move(writeTasks);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("保存任务列表失败: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> UploadManager::loadTasks() {
    m_tasks.clear();
    tasksChanged();
    if (!m_store)
        co_return;
    QList<TaskPtr> loaded;
    for (const QString& text : m_store->value(settings::kUploadTasks)) {
        try {
            loaded.append(std::make_shared<UploadTask>(UploadTask::fromStoredText(text)));
        } catch (const std::exception& error) {
            qDebug().noquote() << QStringLiteral("加载任务失败: ") + QString::fromUtf8(error.what());
        }
    }
    const auto sides = UploadTask::readSides(m_store->value(settings::kUploadTaskContext));
    for (const TaskPtr& task : std::as_const(loaded))
        if (const auto it = sides.constFind(task->id()); it != sides.cend())
            task->setSide(*it);
    // Ids shared by two records (made before ids were kept unique) are told apart again: the later
    // record takes a free id, with the first one's owner.
    QSet<QString> taken;
    for (const TaskPtr& task : std::as_const(loaded))
        taken.insert(task->id());
    QSet<QString> seen;
    for (const TaskPtr& task : std::as_const(loaded)) {
        if (task->placeholder())
            continue;
        if (seen.contains(task->id())) {
            const QString old = task->id();
            const qsizetype cut = old.indexOf(QLatin1Char('_'), 7);
            const qint64 ms = cut > 7 ? old.mid(7, cut - 7).toLongLong() : 0;
            const QString fresh = unusedUploadId(ms, task->record().fileName,
                                                 [&taken](const QString& id) { return taken.contains(id); });
            taken.insert(fresh);
            task->fields().id = fresh;
            task->keepSide(); // its own copy of the first one's, stored under its new id
            touch(*task);
            m_sidesDirty = true;
        }
        seen.insert(task->id());
    }
    // Nothing runs yet, so nothing shows as running: a record stored as running or waiting is
    // held, and continues once its owner is signed in. One made before owners were kept cannot
    // tell whose session it may use: a running one waits paused for the user's 继续, a waiting
    // one stays as it was.
    for (const TaskPtr& task : std::as_const(loaded)) {
        const auto s = task->status();
        if (s != UploadStatus::Running && s != UploadStatus::Enqueued)
            continue;
        if (s == UploadStatus::Running && task->pause())
            touch(*task);
        if (!task->owner().isEmpty()) {
            task->keepSide().held = true;
            m_sidesDirty = true;
        }
    }
    for (const TaskPtr& task : std::as_const(loaded))
        m_tasks.append(task);
}

// ---- the run ---------------------------------------------------------------------------------

void UploadManager::fail(const QString& id, const QString& message) {
    UploadTask* task = find(id);
    if (!task || !task->fail(message))
        return;
    touch(*task);
    save();
    notify();
}

void UploadManager::unregisterRun(const QString& id, const std::shared_ptr<UploadRun>& run) {
    if (m_runs.value(id) == run)
        m_runs.remove(id);
}

std::optional<QString> UploadManager::localFileChanged(const QString& id) const {
    const UploadTask* task = find(id);
    if (!task)
        return std::nullopt;
    const QFileInfo info(task->record().filePath);
    const qint64 mtime = task->side() ? task->side()->hashedMtime : -1;
    const bool changed = !info.exists() || info.size() != task->record().totalBytes ||
                         (mtime >= 0 && info.lastModified().toMSecsSinceEpoch() != mtime);
    if (!changed)
        return std::nullopt;
    return info.exists() ? QStringLiteral("本地文件已被修改，请重新上传") : QStringLiteral("本地文件不存在");
}

void UploadManager::completeUpload(const QString& id) {
    UploadTask* task = find(id);
    if (!task || !task->complete(QDateTime::currentDateTime()))
        return;
    touch(*task);
    save();
    notify();
}

// ---- user actions ----------------------------------------------------------------------------

void UploadManager::pauseUpload(const QString& id) {
    UploadTask* task = find(id);
    if (!task || task->status() != UploadStatus::Running)
        return;
    if (const auto run = m_runs.value(id))
        run->token->cancel(kPausedReason);
    task->pause();
    touch(*task);
    save();
    notify();
}

QCoro::Task<void> UploadManager::resumeUpload(QString id) {
    const UploadTask* task = find(id);
    if (!task || !visible(id) || m_shutDown)
        co_return;
    const auto s = task->status();
    // A failed upload whose session is open continues where it stopped: its digests and the
    // chunks the host holds are kept, so nothing is hashed or sent again.
    if (s != UploadStatus::Paused && !(s == UploadStatus::Failed && !task->record().uploadId.isEmpty()))
        co_return;
    if (task->record().uploadId.isEmpty()) {
        QCoro::Task<void> preparing = prepareAgain(id);
        co_await std::move(preparing);
        co_return;
    }
    QCoro::Task<void> running = runUpload(id);
    co_await std::move(running);
}

void UploadManager::cancelUpload(const QString& id) {
    UploadTask* task = find(id);
    if (!task)
        return;
    if (const auto run = m_runs.value(id))
        run->token->cancel(kCancelledReason);
    if (!task->cancel())
        return;
    touch(*task);
    save();
    notify();
}

void UploadManager::removeTask(const QString& id) {
    if (const UploadTask* task = find(id);
        task && (task->status() == UploadStatus::Running || task->status() == UploadStatus::Paused))
        cancelUpload(id);
    // A run still holds the token; cancelling it stops its requests even when the record was
    // never marked running (a restored record).
    if (const auto run = m_runs.value(id))
        run->token->cancel(kCancelledReason);
    m_tasks.removeAll(id);
    tasksChanged();
    m_runs.remove(id);
    m_sidesDirty = true;
    save();
    notify();
}

void UploadManager::speedTick() {
    const qint64 now = monotonicMs();
    for (const TaskPtr& task : m_tasks.all())
        if (task->tickSpeed(now))
            touch(*task);
    notify();
}

} // namespace zelvo

#include "moc_UploadManager.cpp"
