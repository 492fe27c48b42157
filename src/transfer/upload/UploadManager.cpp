#include "transfer/upload/UploadManager.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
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

constexpr int kAttempts = 5;
const QString kPausedReason = QStringLiteral("Paused by user");
const QString kCancelledReason = QStringLiteral("Cancelled by user");
const QString kAccountReason = QStringLiteral("Account switched");

// An error raised by the engine itself; its text form carries the "Exception: " prefix.
class UploadError : public std::runtime_error {
public:
    explicit UploadError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QStringLiteral("Exception: ") + QString::fromStdString(what()); }
};

// The local file no longer is what was hashed: sending it again cannot help.
class LocalFileChanged : public std::runtime_error {
public:
    explicit LocalFileChanged(const QString& message) : std::runtime_error(message.toStdString()) {}
};

QString errorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const UploadError*>(&e))
        return own->text();
    return QString::fromUtf8(e.what());
}

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

std::chrono::milliseconds randomMs(int below) {
    return std::chrono::milliseconds(below <= 0 ? 0 : QRandomGenerator::global()->bounded(below));
}

// Resumes the awaiting coroutine once `signal` fires or the time is up, from the event loop rather
// than from inside the emission (QCoro's signal-with-timeout awaiter resumes inside its timer's
// slot and then touches the freed timer).
template <typename Sender, typename Signal> class SignalOrTimeout {
public:
    SignalOrTimeout(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
        : m_sender(sender), m_signal(signal), m_timeout(timeout) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto* guard = new QObject();
        auto done = std::make_shared<bool>(false);
        const auto fire = [guard, done, handle] {
            if (*done)
                return;
            *done = true;
            guard->deleteLater(); // drops the connection and the timer
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
        };
        QObject::connect(m_sender, m_signal, guard, fire);
        QTimer::singleShot(m_timeout, guard, fire);
    }
    void await_resume() const noexcept {}

private:
    Sender* m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
};

// Waits up to `timeout` for the run's wake signal (a send ended, the run was cancelled or ended).
QCoro::Task<void> waitForWake(std::shared_ptr<UploadRun> run, std::chrono::milliseconds timeout) {
    if (run->finished || run->token->isCancelled())
        co_return;
    co_await SignalOrTimeout(run.get(), &UploadRun::wake, timeout);
}

nlohmann::json parseBody(const HttpResponse& response) {
    auto body = nlohmann::json::parse(response.body.constData(), response.body.constData() + response.body.size(),
                                      nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw UploadError(QStringLiteral("应答格式错误"));
    return body;
}

std::optional<QString> msgOf(const nlohmann::json& body) {
    const auto it = body.find("msg");
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

qint64 codeOf(const nlohmann::json& body) {
    const auto it = body.find("code");
    if (it != body.end() && it->is_number_integer())
        return it->get<qint64>();
    if (it != body.end() && it->is_string()) {
        bool ok = false;
        const qint64 code = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return code;
    }
    return -1;
}

HttpHeaders headersOf(const UploadRecord& record) {
    HttpHeaders headers;
    if (record.headers)
        for (auto it = record.headers->cbegin(); it != record.headers->cend(); ++it)
            headers.append({it.key().toUtf8(), it.value().toUtf8()});
    return headers;
}

} // namespace

UploadManager::UploadManager(QObject* parent) : UploadManager(Options{}, parent) {}

UploadManager::UploadManager(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_storage(StorageClient::formDefaults()) {
    m_speedTimer.setInterval(1000);
    connect(&m_speedTimer, &QTimer::timeout, this, &UploadManager::speedTick);
}

UploadManager::~UploadManager() {
    for (const auto& run : std::as_const(m_runs))
        run->token->cancel(kCancelledReason);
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
    m_loaded = true;
    m_loading = false;
    m_speedTimer.start();
    notify();
}

// ---- records -------------------------------------------------------------------------------

UploadManager::Entry* UploadManager::entry(const QString& id) {
    for (Entry& e : m_entries)
        if (e.record.id == id)
            return &e;
    return nullptr;
}

const UploadManager::Entry* UploadManager::entry(const QString& id) const {
    for (const Entry& e : m_entries)
        if (e.record.id == id)
            return &e;
    return nullptr;
}

UploadRecord* UploadManager::edit(const QString& id) {
    Entry* e = entry(id);
    if (!e)
        return nullptr;
    e->dirty = true;
    return &e->record;
}

bool UploadManager::visible(const QString& id) const {
    const auto it = m_context.constFind(id);
    // Records from before owners were kept (and the placeholder) belong to no one in particular.
    return it == m_context.cend() || it->owner.isEmpty() || it->owner == m_account;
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
    for (const Entry& e : m_entries) {
        const auto s = e.record.status;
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
    m_account = uid;
    // Another account's transfers stop here: they would go on under the new account's session.
    // Their records stay, paused, for when their account signs in again.
    for (Entry& e : m_entries) {
        const auto it = m_context.constFind(e.record.id);
        if (it == m_context.cend() || it->owner.isEmpty() || it->owner == uid)
            continue;
        if (const auto run = m_runs.value(e.record.id))
            run->token->cancel(kAccountReason);
        if (e.record.status == UploadStatus::Running) {
            e.record.status = UploadStatus::Paused;
            e.record.speed = 0;
            e.dirty = true;
        }
    }
    save();
    notify();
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
            const auto it = m_context.constFind(e.record.id);
            if (it == m_context.cend())
                continue;
            all[e.record.id.toStdString()] = {{"owner", it->owner.toStdString()},
                                              {"size", it->hashedSize},
                                              {"mtime", it->hashedMtime}};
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
    m_context.clear();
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
    if (context.is_object()) {
        for (const auto& [id, value] : context.items()) {
            if (!value.is_object())
                continue;
            Context c;
            c.owner = QString::fromStdString(value.value("owner", std::string()));
            c.hashedSize = value.value("size", qint64(-1));
            c.hashedMtime = value.value("mtime", qint64(-1));
            m_context.insert(QString::fromStdString(id), c);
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
    const auto it = m_context.constFind(id);
    if (!e)
        return std::nullopt;
    const QFileInfo info(e->record.filePath);
    const qint64 mtime = it != m_context.cend() ? it->hashedMtime : -1;
    const bool changed = !info.exists() || info.size() != e->record.totalBytes ||
                         (mtime >= 0 && info.lastModified().toMSecsSinceEpoch() != mtime);
    if (!changed)
        return std::nullopt;
    return info.exists() ? QStringLiteral("本地文件已被修改，请重新上传") : QStringLiteral("本地文件不存在");
}

QCoro::Task<void> UploadManager::runUpload(QString id) {
    QPointer<UploadManager> self(this);
    {
        UploadRecord* r = edit(id);
        if (!r || r->status == UploadStatus::Canceled || !visible(id))
            co_return;
        r->status = UploadStatus::Running;
        // Left by a run that ended without clearing them: not sent, to be offered again.
        r->uploadingChunks.clear();
    }
    save();
    notify();
    auto run = std::make_shared<UploadRun>();
    if (const auto previous = m_runs.value(id))
        previous->token->cancel(kCancelledReason);
    m_runs.insert(id, run);

    if (const auto changed = localFileChanged(id)) {
        fail(id, *changed);
        unregisterRun(id, run);
        co_return;
    }

    const auto missingWithoutAddress = [this, id] {
        const Entry* e = entry(id);
        if (!e)
            return false;
        const UploadRecord& r = e->record;
        return r.pendingChunks.size() + r.uploadingChunks.size() + r.completedChunks.size() < r.totalChunks;
    };

    // Addresses first, unless the run has them all already.
    {
        const Entry* e = entry(id);
        if (e && e->record.pendingChunks.isEmpty() && e->record.completedChunks.size() < e->record.totalChunks) {
            QCoro::Task<FetchOutcome> fetching = tryFetchAddresses(id, run);
            const FetchOutcome outcome = co_await std::move(fetching);
            const Fetch fetched = outcome.fetched;
            const std::optional<QString>& failure = outcome.failure;
            if (!self)
                co_return;
            if (failure) {
                if (!run->token->isCancelled())
                    fail(id, QStringLiteral("获取分片地址失败: ") + *failure);
                unregisterRun(id, run);
                co_return;
            }
            if (fetched == Fetch::Committed) {
                if (run->error)
                    fail(id, *run->error);
                unregisterRun(id, run);
                co_return;
            }
        }
    }

    while (!run->token->isCancelled() && !run->finished) {
        const Entry* e = entry(id);
        if (!e)
            break;
        if (e->record.completedChunks.size() >= e->record.totalChunks)
            break;
        // Addresses are fetched only for chunks that have none and are not on their way: asking
        // whenever a slot is free would cost a round trip and a pause per chunk.
        if (run->inFlight < m_options.chunksInFlight && missingWithoutAddress()) {
            QCoro::Task<FetchOutcome> fetching = tryFetchAddresses(id, run);
            const FetchOutcome outcome = co_await std::move(fetching);
            const Fetch fetched = outcome.fetched;
            const std::optional<QString>& failure = outcome.failure;
            if (!self)
                co_return;
            if (failure) {
                if (!run->token->isCancelled()) {
                    fail(id, QStringLiteral("获取分片地址失败: "));
                    run->finish(*failure);
                }
                break;
            }
            if (fetched == Fetch::Committed)
                break;
            QCoro::Task<void> pause = QCoro::sleepFor(std::chrono::milliseconds(200) + randomMs(300));
            co_await std::move(pause);
            if (!self)
                co_return;
        }
        for (;;) {
            UploadRecord* r = edit(id);
            if (!r || r->pendingChunks.isEmpty() || run->inFlight >= m_options.chunksInFlight ||
                run->token->isCancelled() || run->finished)
                break;
            const int index = r->pendingChunks.values().first();
            r->pendingChunks.remove(index);
            r->uploadingChunks.insert(index);
            ++run->inFlight;
            QCoro::Task<void> sending = sendChunk(id, run, index);
            Q_UNUSED(sending); // ends by itself and then runs the finish check
        }
        const Entry* now = entry(id);
        const bool idle = now && now->record.pendingChunks.isEmpty() && now->record.uploadingChunks.isEmpty();
        // A send that ends wakes the loop at once, so that the next chunk starts without a gap.
        QCoro::Task<void> waiting = waitForWake(run, std::chrono::milliseconds(idle ? 500 : 100));
        co_await std::move(waiting);
        if (!self)
            co_return;
    }

    if (!run->finished) {
        if (!run->token->isCancelled()) {
            QCoro::Task<void> checking = finishCheck(id, run);
            co_await std::move(checking);
            if (!self)
                co_return;
        } else {
            run->finish();
        }
    }
    if (!run->finished) {
        co_await SignalOrTimeout(run.get(), &UploadRun::ended, std::chrono::hours(24));
        if (!self)
            co_return;
    }
    if (run->error)
        fail(id, *run->error);
    unregisterRun(id, run);
}

QCoro::Task<UploadManager::FetchOutcome> UploadManager::tryFetchAddresses(QString id, std::shared_ptr<UploadRun> run) {
    FetchOutcome outcome;
    try {
        QCoro::Task<Fetch> fetching = fetchAddresses(id, run);
        outcome.fetched = co_await std::move(fetching);
    } catch (const std::exception& error) {
        outcome.failure = errorText(error);
    }
    co_return outcome;
}

QCoro::Task<UploadManager::Fetch> UploadManager::fetchAddresses(QString id, std::shared_ptr<UploadRun> run) {
    QPointer<UploadManager> self(this);
    for (int attempt = 1;; ++attempt) {
        if (run->token->isCancelled())
            throw TransportError(TransportError::Kind::Cancelled, run->token->reason());
        try {
            QCoro::Task<Fetch> once = fetchOnce(id, run);
            const Fetch fetched = co_await std::move(once);
            co_return fetched;
        } catch (const std::exception&) {
            if (!self || attempt >= kAttempts || run->token->isCancelled())
                throw;
        }
        QCoro::Task<void> waiting = retryWait(attempt, run->token);
        co_await std::move(waiting);
        if (!self)
            throw TransportError(TransportError::Kind::Cancelled, QStringLiteral("gone"));
    }
}

QCoro::Task<UploadManager::Fetch> UploadManager::fetchOnce(QString id, std::shared_ptr<UploadRun> run) {
    QPointer<UploadManager> self(this);
    const Entry* e = entry(id);
    if (!e)
        co_return Fetch::NotCommitted;
    const UploadRecord snapshot = e->record;
    QUrl url(snapshot.storageHost + QStringLiteral("/getMultiUploadUrls2"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadId"), QString::fromUtf8(QUrl::toPercentEncoding(snapshot.uploadId)));
    query.addQueryItem(QStringLiteral("fileName"),
                       QString::fromUtf8(QUrl::toPercentEncoding(snapshot.encryptedFileName)));
    url.setQuery(query);
    QCoro::Task<HttpResponse> getting = m_storage.get(url, headersOf(snapshot), run->token);
    const HttpResponse response = co_await std::move(getting);
    if (!self)
        co_return Fetch::NotCommitted;
    if (response.status != 200)
        throw UploadError(QStringLiteral("HTTP %1").arg(response.status));
    const nlohmann::json body = parseBody(response);
    if (codeOf(body) != 1)
        throw UploadError(msgOf(body).value_or(QStringLiteral("获取分片地址失败")));

    QMap<int, QString> parts;
    const auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
        const auto urls = data->find("uploadUrls");
        if (urls != data->end() && urls->is_object()) {
            for (const auto& [key, value] : urls->items()) {
                const QString name = QString::fromStdString(key);
                if (!name.startsWith(QLatin1String("partNumber_")) || !value.is_object())
                    continue;
                bool ok = false;
                const int number = name.mid(11).toInt(&ok);
                const auto requestUrl = value.find("requestUrl");
                if (!ok || number < 1 || requestUrl == value.end() || !requestUrl->is_string())
                    continue;
                parts.insert(number - 1, snapshot.storageHost + QString::fromStdString(requestUrl->get<std::string>()));
            }
        }
    }
    UploadRecord* r = edit(id);
    if (!r)
        co_return Fetch::NotCommitted;
    r->chunkUrlsTimestamp = QDateTime::currentMSecsSinceEpoch();

    if (parts.isEmpty()) {
        // The storage host holds every chunk.
        if (run->commitStarted)
            co_return Fetch::NotCommitted;
        run->commitStarted = true;
        try {
            QCoro::Task<void> committing = commit(id);
            co_await std::move(committing);
            if (!self)
                co_return Fetch::Committed;
            completeUpload(id);
            run->finish();
        } catch (const std::exception& error) {
            if (self)
                run->finish(errorText(error));
        }
        co_return Fetch::Committed;
    }
    // A chunk the host does not offer, and that this client neither holds an address for nor is
    // sending, reached the host in an earlier run whose end was never recorded (the client was
    // killed while it was on its way): the host holds it, and asking again would not change that.
    for (int index = 0; index < r->totalChunks; ++index) {
        if (!parts.contains(index) && !r->pendingChunks.contains(index) && !r->uploadingChunks.contains(index) &&
            !r->completedChunks.contains(index))
            r->completedChunks.insert(index);
    }
    r->progress = r->totalChunks > 0 ? double(r->completedChunks.size()) / double(r->totalChunks) : 1.0;
    r->uploadedBytes = qint64(std::llround(r->progress * double(r->totalBytes)));
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        const int index = it.key();
        if (index >= r->totalChunks || r->pendingChunks.contains(index) || r->uploadingChunks.contains(index) ||
            r->completedChunks.contains(index))
            continue;
        r->pendingChunks.insert(index);
        r->chunkUrls.insert(index, it.value());
    }
    notify();
    co_return Fetch::NotCommitted;
}

QCoro::Task<void> UploadManager::retryWait(int attempt, std::shared_ptr<CancelToken> token) {
    const auto unit = m_options.retryUnit;
    const auto wait = unit * attempt + randomMs(int(unit.count() / 2));
    if (token->isCancelled())
        co_return;
    co_await SignalOrTimeout(token.get(), &CancelToken::cancelled,
                             std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

QCoro::Task<void> UploadManager::putChunk(QString id, std::shared_ptr<UploadRun> run, int index) {
    const Entry* e = entry(id);
    if (!e)
        throw UploadError(QStringLiteral("任务不存在"));
    if (const auto changed = localFileChanged(id))
        throw LocalFileChanged(*changed);
    const UploadRecord& r = e->record;
    const qint64 start = qint64(index) * r.chunkSize;
    const qint64 end = std::min(start + r.chunkSize, r.totalBytes);
    const qint64 length = end - start;
    const QString address = r.chunkUrls.value(index);
    if (address.isEmpty())
        throw UploadError(QStringLiteral("分片地址缺失"));
    HttpHeaders headers = headersOf(r);
    setHeader(headers, "Content-Type", "application/octet-stream");
    try {
        QCoro::Task<HttpResponse> putting =
            m_storage.putFileRange(QUrl(address), r.filePath, start, length, std::move(headers), run->token);
        co_await std::move(putting);
    } catch (const LocalReadError&) {
        throw LocalFileChanged(QStringLiteral("本地文件无法读取"));
    }
}

QCoro::Task<void> UploadManager::sendChunk(QString id, std::shared_ptr<UploadRun> run, int index) {
    QPointer<UploadManager> self(this);
    bool sent = false;
    std::optional<QString> fatal;
    for (int attempt = 1; attempt <= kAttempts && !run->token->isCancelled(); ++attempt) {
        try {
            QCoro::Task<void> putting = putChunk(id, run, index);
            co_await std::move(putting);
            sent = true;
        } catch (const LocalFileChanged& error) {
            fatal = QString::fromUtf8(error.what());
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        if (sent || fatal)
            break;
        if (attempt < kAttempts) {
            QCoro::Task<void> waiting = retryWait(attempt, run->token);
            co_await std::move(waiting);
            if (!self)
                co_return;
        }
    }
    --run->inFlight;
    if (UploadRecord* r = edit(id)) {
        r->uploadingChunks.remove(index);
        if (sent) {
            r->completedChunks.insert(index);
            r->progress = r->totalChunks > 0 ? double(r->completedChunks.size()) / double(r->totalChunks) : 1.0;
            r->uploadedBytes = qint64(std::llround(r->progress * double(r->totalBytes)));
        } else if (!run->token->isCancelled()) {
            const QString message = fatal.value_or(QStringLiteral("分片 %1 上传失败").arg(index));
            r->status = UploadStatus::Failed;
            r->errorMessage = message;
            r->speed = 0;
            // The other sends stop, nothing more starts, and the run ends with this message.
            run->token->cancel(message);
            run->finish(message);
        }
        notify();
        save();
    }
    emit run->wake();
    if (sent) {
        QCoro::Task<void> checking = finishCheck(id, run);
        co_await std::move(checking);
    }
}

QCoro::Task<void> UploadManager::finishCheck(QString id, std::shared_ptr<UploadRun> run) {
    QPointer<UploadManager> self(this);
    const Entry* e = entry(id);
    if (!e || e->record.completedChunks.size() < e->record.totalChunks || run->commitStarted)
        co_return;
    run->commitStarted = true;
    if (run->finished)
        co_return;
    try {
        QCoro::Task<void> committing = commit(id);
        co_await std::move(committing);
        if (!self)
            co_return;
        completeUpload(id);
        run->finish();
    } catch (const std::exception& error) {
        if (self)
            run->finish(errorText(error));
    }
}

QCoro::Task<void> UploadManager::commit(QString id) {
    QPointer<UploadManager> self(this);
    const Entry* e = entry(id);
    if (!e)
        throw UploadError(QStringLiteral("任务不存在"));
    const UploadRecord snapshot = e->record;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("fileName"), QString::fromUtf8(QUrl::toPercentEncoding(snapshot.encryptedFileName)));
    form.addQueryItem(QStringLiteral("uploadId"), QString::fromUtf8(QUrl::toPercentEncoding(snapshot.uploadId)));
    std::optional<QString> failure;
    try {
        QCoro::Task<HttpResponse> posting = m_storage.postForm(
            QUrl(snapshot.storageHost + QStringLiteral("/commitMultiUploadFile")), form, headersOf(snapshot));
        const HttpResponse response = co_await std::move(posting);
        if (!self)
            co_return;
        if (response.status != 200)
            throw UploadError(QStringLiteral("HTTP %1").arg(response.status));
        const nlohmann::json body = parseBody(response);
        if (codeOf(body) != 0)
            throw UploadError(msgOf(body).value_or(QStringLiteral("提交合并失败")));
        co_return;
    } catch (const std::exception&) {
        if (self)
            fail(id, QStringLiteral("提交合并失败: "));
        throw;
    }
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
    m_lastBytes.remove(id);
    m_lastTime.remove(id);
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
    if (!e || e->record.status != UploadStatus::Paused || !visible(id))
        co_return;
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
    m_lastBytes.remove(id);
    m_lastTime.remove(id);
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
    m_runs.remove(id);
    m_lastBytes.remove(id);
    m_lastTime.remove(id);
    if (m_context.remove(id) > 0)
        m_contextDirty = true;
    save();
    notify();
}

void UploadManager::speedTick() {
    const qint64 now = monotonicMs();
    for (Entry& e : m_entries) {
        UploadRecord& r = e.record;
        if (r.status != UploadStatus::Running) {
            m_lastBytes.remove(r.id);
            m_lastTime.remove(r.id);
            continue;
        }
        if (m_lastBytes.contains(r.id) && m_lastTime.contains(r.id) && now - m_lastTime.value(r.id) >= 1) {
            const double seconds = double(now - m_lastTime.value(r.id)) / 1000.0;
            const double instantaneous = double(r.uploadedBytes - m_lastBytes.value(r.id)) / seconds;
            const qint64 speed = r.speed != 0 ? qint64(std::llround(0.3 * instantaneous + 0.7 * double(r.speed)))
                                              : qint64(std::llround(instantaneous));
            if (speed != r.speed) {
                r.speed = speed;
                e.dirty = true;
            }
        }
        m_lastBytes.insert(r.id, r.uploadedBytes);
        m_lastTime.insert(r.id, now);
    }
    notify();
}

} // namespace zelvo
