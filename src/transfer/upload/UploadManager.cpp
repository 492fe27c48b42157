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

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

const QString kPausedReason = QStringLiteral("Paused by user");
const QString kCancelledReason = QStringLiteral("Cancelled by user");
const QString kAccountReason = QStringLiteral("Account switched");
const QString kQuitReason = QStringLiteral("Quitting");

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
    entriesChanged(); // ids split at load
    m_loaded = true;
    m_loading = false;
    m_speedTimer.start();
    notify();
    continueHeld();
}

// ---- records -------------------------------------------------------------------------------

void UploadManager::touch(Entry& e) {
    e.dirty = true;
    e.revision = ++m_revision;
}

void UploadManager::entriesChanged() {
    m_positionsValid = false;
    ++m_listRevision;
}

const UploadManager::Entry* UploadManager::entry(const QString& id) const {
    if (!m_positionsValid) {
        m_positions.clear();
        m_positions.reserve(m_entries.size());
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            m_positions.insert(m_entries[i].record.id, i); // ids are unique once loaded
        m_positionsValid = true;
    }
    const qsizetype at = m_positions.value(id, -1);
    // A record whose id changed since (split duplicates at load) is found by a walk.
    if (at >= 0 && at < m_entries.size() && m_entries[at].record.id == id)
        return &m_entries[at];
    for (const Entry& e : m_entries)
        if (e.record.id == id)
            return &e;
    return nullptr;
}

UploadManager::Entry* UploadManager::entry(const QString& id) {
    return const_cast<Entry*>(std::as_const(*this).entry(id));
}

UploadRecord* UploadManager::edit(const QString& id) {
    Entry* e = entry(id);
    if (!e)
        return nullptr;
    touch(*e);
    return &e->record;
}

void UploadManager::forEachChangedSince(quint64 revision,
                                        const std::function<void(const UploadRecord& record)>& visit) const {
    if (revision >= m_revision)
        return;
    for (const Entry& e : m_entries)
        if (e.revision > revision && visible(e.record.id))
            visit(e.record);
}

bool UploadManager::ownedByOther(const QString& id, const QString& account) const {
    const Entry* e = entry(id);
    const QString owner = e ? e->owner() : QString();
    return !owner.isEmpty() && owner != account;
}

QString UploadManager::freshId(qint64 ms, const QString& name) const {
    // Files of one name added within the same millisecond (a dropped folder) would share the id
    // of the stored form; the later ones take the next free millisecond.
    for (;; ++ms) {
        const QString id = QStringLiteral("upload_%1_%2").arg(ms).arg(name);
        if (!entry(id))
            return id;
    }
}

bool UploadManager::visible(const QString& id) const {
    const Entry* e = entry(id);
    // Records from before owners were kept (and the placeholder) belong to no one in particular.
    const QString owner = e ? e->owner() : QString();
    return owner.isEmpty() || owner == m_account;
}

QList<UploadRecord> UploadManager::records() const {
    QList<UploadRecord> out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries)
        out.append(e.record);
    return out;
}

void UploadManager::forEachRecord(const std::function<void(const UploadRecord&, bool)>& visit) const {
    for (const Entry& e : m_entries)
        visit(e.record, visible(e.record.id));
}

std::optional<UploadRecord> UploadManager::record(const QString& id) const {
    const Entry* e = entry(id);
    return e ? std::optional<UploadRecord>(e->record) : std::nullopt;
}

QList<UploadRecord> UploadManager::activeUploads() const {
    QList<UploadRecord> out;
    for (const Entry& e : m_entries) {
        const auto s = e.record.status;
        if ((s == UploadStatus::Enqueued || s == UploadStatus::Running || s == UploadStatus::Paused ||
             s == UploadStatus::Failed) &&
            visible(e.record.id))
            out.append(e.record);
    }
    return out;
}

QList<UploadRecord> UploadManager::finishedUploads() const {
    QList<UploadRecord> out;
    for (const Entry& e : m_entries)
        if (e.record.status == UploadStatus::Complete && visible(e.record.id))
            out.append(e.record);
    std::stable_sort(out.begin(), out.end(), [](const UploadRecord& a, const UploadRecord& b) {
        return a.updatedTime > b.updatedTime;
    });
    return out;
}

void UploadManager::notify() {
    int active = 0;
    for (Entry& e : m_entries) {
        const auto s = e.record.status;
        if (s != e.listedStatus) {
            e.listedStatus = s;
            ++m_listRevision;
        }
        active += (s == UploadStatus::Enqueued || s == UploadStatus::Running || s == UploadStatus::Paused ||
                   s == UploadStatus::Failed) &&
                  visible(e.record.id);
    }
    TransferCounts::instance().setRunningUploads(active);
    emit changed();
}

void UploadManager::setAccount(const QString& uid) {
    if (uid == m_account)
        return;
    // Another account's transfers stop here: they would go on under the new account's session.
    // They are held, not failed, and continue when their account signs in again.
    for (Entry& e : m_entries) {
        const QString& id = e.record.id;
        if (!ownedByOther(id, uid))
            continue;
        const auto s = e.record.status;
        if (const auto run = m_runs.value(id))
            run->token->cancel(kAccountReason);
        if (s == UploadStatus::Running) {
            e.record.status = UploadStatus::Paused;
            e.record.speed = 0;
            touch(e);
        }
        if (s == UploadStatus::Running || s == UploadStatus::Enqueued) {
            e.keep().held = true;
            m_contextDirty = true;
        }
    }
    m_account = uid;
    ++m_listRevision; // other records are shown now
    save();
    notify();
    continueHeld();
}

void UploadManager::continueHeld() {
    if (m_account.isEmpty() || !m_loaded || m_shutDown)
        return;
    QStringList runs;
    QStringList preparations;
    for (const Entry& e : std::as_const(m_entries)) {
        if (!e.context || !e.context->held || e.context->owner != m_account)
            continue;
        if (e.record.status == UploadStatus::Paused && !e.record.uploadId.isEmpty())
            runs << e.record.id;
        else if (e.record.status == UploadStatus::Enqueued || e.record.status == UploadStatus::Paused)
            preparations << e.record.id;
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
    texts.reserve(m_entries.size());
    for (Entry& e : m_entries) {
        if (e.dirty) {
            e.encoded = uploadrecord::encode(e.record);
            e.dirty = false;
            ++m_encodeCount;
        }
        texts.append(e.encoded);
    }
    std::optional<QString> context;
    if (m_contextDirty) {
        nlohmann::ordered_json all = nlohmann::ordered_json::object();
        for (const Entry& e : std::as_const(m_entries)) {
            const auto& it = e.context;
            if (!it)
                continue;
            nlohmann::ordered_json c = {{"owner", it->owner.toStdString()},
                                        {"size", it->hashedSize},
                                        {"mtime", it->hashedMtime}};
            if (it->parentId) {
                c["parentId"] = it->parentId->toStdString();
                c["path"] = it->relativePath.toStdString();
            }
            if (it->held)
                c["held"] = true;
            all[e.record.id.toStdString()] = std::move(c);
        }
        context = QString::fromStdString(all.dump());
        m_contextDirty = false;
    }
    SettingsStore* store = m_store;
    try {
        QCoro::Task<void> writeTasks = store->set(settings::kUploadTasks, texts);
        if (context) {
            QCoro::Task<void> writeContext = store->set(settings::kUploadTaskContext, *context);
            co_await std::move(writeContext);
        }
        co_await std::move(writeTasks);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("保存任务列表失败: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> UploadManager::loadTasks() {
    m_entries.clear();
    entriesChanged();
    if (!m_store)
        co_return;
    const QStringList texts = m_store->value(settings::kUploadTasks);
    for (const QString& text : texts) {
        try {
            Entry e;
            e.record = uploadrecord::decodeOrPlaceholder(text);
            // A record read back is stored as it was read; the placeholder is written in its own form.
            e.dirty = e.record.id == QLatin1String("error");
            if (!e.dirty)
                e.encoded = text;
            m_entries.append(std::move(e));
        } catch (const std::exception& error) {
            qDebug().noquote() << QStringLiteral("加载任务失败: ") + QString::fromUtf8(error.what());
        }
    }
    const auto context = nlohmann::json::parse(m_store->value(settings::kUploadTaskContext).toStdString(), nullptr,
                                               false);
    QHash<QString, Context> contexts;
    if (context.is_object()) {
        for (const auto& [id, value] : context.items()) {
            if (!value.is_object())
                continue;
            Context c;
            c.owner = QString::fromStdString(value.value("owner", std::string()));
            c.hashedSize = value.value("size", qint64(-1));
            c.hashedMtime = value.value("mtime", qint64(-1));
            if (value.contains("parentId") && value["parentId"].is_string()) {
                c.parentId = QString::fromStdString(value["parentId"].get<std::string>());
                c.relativePath = QString::fromStdString(value.value("path", std::string()));
            }
            c.held = value.value("held", false);
            contexts.insert(QString::fromStdString(id), c);
        }
    }
    for (Entry& e : m_entries)
        if (const auto it = contexts.constFind(e.record.id); it != contexts.cend())
            e.context = *it;
    // Ids shared by two records (made before ids were kept unique) are told apart again: the later
    // record takes a free id, with the first one's owner.
    QSet<QString> seen;
    for (Entry& e : m_entries) {
        if (e.record.id == QLatin1String("error"))
            continue;
        if (seen.contains(e.record.id)) {
            const QString old = e.record.id;
            const qsizetype cut = old.indexOf(QLatin1Char('_'), 7);
            const qint64 ms = cut > 7 ? old.mid(7, cut - 7).toLongLong() : 0;
            e.record.id = freshId(ms, e.record.fileName);
            e.keep(); // its own copy of the first one's, stored under its new id
            e.dirty = true;
            m_contextDirty = true;
        }
        seen.insert(e.record.id);
    }
    // Nothing runs yet, so nothing shows as running: a record stored as running or waiting is
    // held, and continues once its owner is signed in. One made before owners were kept cannot
    // tell whose session it may use: a running one waits paused for the user's 继续, a waiting
    // one stays as it was.
    for (Entry& e : m_entries) {
        const auto s = e.record.status;
        if (s != UploadStatus::Running && s != UploadStatus::Enqueued)
            continue;
        if (s == UploadStatus::Running) {
            e.record.status = UploadStatus::Paused;
            e.record.speed = 0;
            e.dirty = true;
        }
        if (!e.owner().isEmpty()) {
            e.context->held = true;
            m_contextDirty = true;
        }
    }
}

// ---- the run ---------------------------------------------------------------------------------

void UploadManager::fail(const QString& id, const QString& message) {
    UploadRecord* r = edit(id);
    if (!r)
        return;
    r->status = UploadStatus::Failed;
    r->errorMessage = message;
    r->speed = 0;
    save();
    notify();
}

void UploadManager::unregisterRun(const QString& id, const std::shared_ptr<UploadRun>& run) {
    if (m_runs.value(id) == run)
        m_runs.remove(id);
}

std::optional<QString> UploadManager::localFileChanged(const QString& id) const {
    const Entry* e = entry(id);
    if (!e)
        return std::nullopt;
    const QFileInfo info(e->record.filePath);
    const qint64 mtime = e->context ? e->context->hashedMtime : -1;
    const bool changed = !info.exists() || info.size() != e->record.totalBytes ||
                         (mtime >= 0 && info.lastModified().toMSecsSinceEpoch() != mtime);
    if (!changed)
        return std::nullopt;
    return info.exists() ? QStringLiteral("本地文件已被修改，请重新上传") : QStringLiteral("本地文件不存在");
}

void UploadManager::completeUpload(const QString& id) {
    UploadRecord* r = edit(id);
    if (!r)
        return;
    r->status = UploadStatus::Complete;
    r->progress = 1.0;
    r->uploadedBytes = r->totalBytes;
    r->speed = 0;
    r->errorMessage.reset();
    r->updatedTime = QDateTime::currentDateTime();
    if (Entry* e = entry(id))
        e->lastTick.reset();
    save();
    notify();
}

// ---- user actions ----------------------------------------------------------------------------

void UploadManager::pauseUpload(const QString& id) {
    UploadRecord* r = edit(id);
    if (!r || r->status != UploadStatus::Running)
        return;
    if (const auto run = m_runs.value(id))
        run->token->cancel(kPausedReason);
    r->status = UploadStatus::Paused;
    r->speed = 0;
    save();
    notify();
}

QCoro::Task<void> UploadManager::resumeUpload(QString id) {
    const Entry* e = entry(id);
    if (!e || !visible(id) || m_shutDown)
        co_return;
    const auto s = e->record.status;
    // A failed upload whose session is open continues where it stopped: its digests and the
    // chunks the host holds are kept, so nothing is hashed or sent again.
    if (s != UploadStatus::Paused && !(s == UploadStatus::Failed && !e->record.uploadId.isEmpty()))
        co_return;
    if (e->record.uploadId.isEmpty()) {
        QCoro::Task<void> preparing = prepareAgain(id);
        co_await std::move(preparing);
        co_return;
    }
    QCoro::Task<void> running = runUpload(id);
    co_await std::move(running);
}

void UploadManager::cancelUpload(const QString& id) {
    UploadRecord* r = edit(id);
    if (!r)
        return;
    if (const auto run = m_runs.value(id))
        run->token->cancel(kCancelledReason);
    r->status = UploadStatus::Canceled;
    r->speed = 0;
    if (Entry* e = entry(id))
        e->lastTick.reset();
    save();
    notify();
}

void UploadManager::removeTask(const QString& id) {
    if (const Entry* e = entry(id);
        e && (e->record.status == UploadStatus::Running || e->record.status == UploadStatus::Paused))
        cancelUpload(id);
    // A run still holds the token; cancelling it stops its requests even when the record was
    // never marked running (a restored record).
    if (const auto run = m_runs.value(id))
        run->token->cancel(kCancelledReason);
    m_entries.removeIf([&id](const Entry& e) { return e.record.id == id; });
    entriesChanged();
    m_runs.remove(id);
    m_contextDirty = true;
    save();
    notify();
}

void UploadManager::speedTick() {
    const qint64 now = monotonicMs();
    for (Entry& e : m_entries) {
        UploadRecord& r = e.record;
        if (r.status != UploadStatus::Running) {
            e.lastTick.reset();
            continue;
        }
        if (e.lastTick && now - e.lastTick->second >= 1) {
            const double seconds = double(now - e.lastTick->second) / 1000.0;
            const double instantaneous = double(r.uploadedBytes - e.lastTick->first) / seconds;
            const qint64 speed = r.speed != 0 ? qint64(std::llround(0.3 * instantaneous + 0.7 * double(r.speed)))
                                              : qint64(std::llround(instantaneous));
            if (speed != r.speed) {
                r.speed = speed;
                touch(e);
            }
        }
        e.lastTick.emplace(r.uploadedBytes, now);
    }
    notify();
}

} // namespace zelvo

#include "moc_UploadManager.cpp"
