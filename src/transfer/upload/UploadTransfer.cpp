// The storage-host protocol of one upload run: which chunks the host misses and their addresses,
// the chunk PUTs, and the commit. Part of UploadManager.
#include "transfer/upload/UploadManager.h"

#include "transfer/upload/UploadErrors.h"
#include "transfer/upload/UploadRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

constexpr int kAttempts = 5;
// The storage host's answer to a commit that misses parts.
constexpr qint64 kCodeIncomplete = 4;
// The storage host's answer when it does not know the session.
constexpr qint64 kCodeNoSession = 3;

using uploaderror::LocalFileChanged;
using uploaderror::Plain;
using uploaderror::SessionGone;
using uploaderror::userText;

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
    auto body = nlohmann::json::parse(response.body.constData(),
                                      response.body.constData() + response.body.size(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw Plain(QStringLiteral("存储服务的应答无法识别"));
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

void countProgress(UploadRecord& r) {
    r.progress = r.totalChunks > 0 ? double(r.completedChunks.size()) / double(r.totalChunks) : 1.0;
    r.uploadedBytes = qint64(std::llround(r.progress * double(r.totalBytes)));
}

} // namespace

QCoro::Task<void> UploadManager::runUpload(QString id) {
    QPointer<UploadManager> self(this);
    if (m_shutDown)
        co_return;
    {
        UploadTask* task = find(id);
        if (!task || task->status() == UploadStatus::Canceled || task->status() == UploadStatus::Complete ||
            !visible(id) || !task->start())
            co_return;
        touch(*task);
        if (task->side() && task->side()->held) {
            task->keepSide().held = false;
            m_sidesDirty = true;
        }
    }
    save();
    notify();
    auto run = std::make_shared<UploadRun>();
    if (const auto previous = m_runs.value(id))
        previous->token->cancel(QStringLiteral("Superseded"));
    m_runs.insert(id, run);

    if (const auto changed = localFileChanged(id)) {
        fail(id, *changed);
        unregisterRun(id, run);
        co_return;
    }

    // Every run starts by asking the host what it misses: addresses kept from an earlier run may
    // have expired, and a chunk recorded as waiting may have reached the host just before the
    // client was stopped.
    run->fetchWanted = true;
    while (!run->token->isCancelled() && !run->finished) {
        const UploadTask* task = find(id);
        if (!task)
            break;
        const UploadRecord& r = task->record();
        const bool addressMissing =
            r.pendingChunks.size() + r.uploadingChunks.size() + r.completedChunks.size() < r.totalChunks;
        if (r.totalChunks > 0 && run->inFlight < m_options.chunksInFlight &&
            (run->fetchWanted || addressMissing)) {
            // Fetches are spaced, so that a host that keeps refusing addresses is not asked in a loop.
            const qint64 since = run->lastFetchAt < 0 ? -1 : monotonicMs() - run->lastFetchAt;
            const qint64 gap = 200 + randomMs(300).count();
            if (since >= 0 && since < gap) {
                QCoro::Task<void> pause = QCoro::sleepFor(std::chrono::milliseconds(gap - since));
                co_await std::move(pause);
                if (!self)
                    co_return;
                continue;
            }
            QCoro::Task<std::optional<QString>> fetching = fetchAddresses(id, run);
            const std::optional<QString> failure = co_await std::move(fetching);
            if (!self)
                co_return;
            run->lastFetchAt = monotonicMs();
            if (failure) {
                if (!run->token->isCancelled())
                    run->finish(QStringLiteral("获取分片地址失败: ") + *failure);
                break;
            }
            run->fetchWanted = false;
            continue;
        }

        if (r.completedChunks.size() >= r.totalChunks && run->inFlight == 0) {
            // The file must still be the one hashed: a change during the last chunk would
            // otherwise be committed as the hashed content.
            if (const auto changed = localFileChanged(id)) {
                run->finish(*changed);
                break;
            }
            run->commitStarted = true;
            ++run->commits;
            std::optional<QString> failure;
            Commit committed = Commit::Done;
            try {
                QCoro::Task<Commit> committing = commit(id);
                committed = co_await std::move(committing);
            } catch (const SessionGone& error) {
                run->sessionGone = true;
                failure = QString::fromUtf8(error.what());
            } catch (const Plain& error) {
                failure = QString::fromUtf8(error.what());
            } catch (const std::exception& error) {
                failure = QStringLiteral("提交合并失败: ") + userText(error);
            }
            if (!self)
                co_return;
            if (failure) {
                run->finish(*failure);
                break;
            }
            if (committed == Commit::Done) {
                completeUpload(id);
                run->finish();
                break;
            }
            // The host misses parts: ask which, send them, and commit again.
            if (run->commits >= kAttempts) {
                run->finish(QStringLiteral("提交合并失败: 分片不完整"));
                break;
            }
            run->commitStarted = false;
            run->fetchWanted = true;
            continue;
        }

        for (;;) {
            UploadRecord* w = edit(id);
            if (!w || w->pendingChunks.isEmpty() || run->inFlight >= m_options.chunksInFlight ||
                run->token->isCancelled() || run->finished)
                break;
            const int index = w->pendingChunks.values().first();
            if (!addressUsable(id, index, *run)) {
                run->fetchWanted = true;
                break;
            }
            w->pendingChunks.remove(index);
            w->uploadingChunks.insert(index);
            ++run->inFlight;
            QCoro::Task<void> sending = sendChunk(id, run, index);
            Q_UNUSED(sending); // ends by itself and wakes the loop
        }
        if (run->fetchWanted && run->inFlight < m_options.chunksInFlight)
            continue;
        const UploadTask* now = find(id);
        const bool idle =
            now && now->record().pendingChunks.isEmpty() && now->record().uploadingChunks.isEmpty();
        // A send that ends wakes the loop at once, so that the next chunk starts without a gap.
        QCoro::Task<void> waiting = waitForWake(run, std::chrono::milliseconds(idle ? 500 : 100));
        co_await std::move(waiting);
        if (!self)
            co_return;
    }

    if (!run->finished)
        run->finish();
    if (run->sessionGone && !run->token->isCancelled() && !m_shutDown && find(id)) {
        unregisterRun(id, run);
        QCoro::Task<void> reopening = reopenSession(id, run->error.value_or(QString()));
        co_await std::move(reopening);
        co_return;
    }
    if (run->error && !m_shutDown)
        fail(id, *run->error);
    unregisterRun(id, run);
}

QCoro::Task<std::optional<QString>> UploadManager::fetchAddresses(QString id,
                                                                  std::shared_ptr<UploadRun> run) {
    QPointer<UploadManager> self(this);
    for (int attempt = 1;; ++attempt) {
        if (run->token->isCancelled())
            co_return QStringLiteral("已取消");
        std::optional<QString> failure;
        try {
            QCoro::Task<void> once = fetchOnce(id, run);
            co_await std::move(once);
            co_return std::nullopt;
        } catch (const SessionGone& error) {
            run->sessionGone = true;
            co_return QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            failure = userText(error);
        }
        if (!self || attempt >= kAttempts || run->token->isCancelled())
            co_return failure;
        QCoro::Task<void> waiting = retryWait(attempt, run->token);
        co_await std::move(waiting);
        if (!self)
            co_return QStringLiteral("已取消");
    }
}

QCoro::Task<void> UploadManager::fetchOnce(QString id, std::shared_ptr<UploadRun> run) {
    QPointer<UploadManager> self(this);
    const UploadTask* task = find(id);
    if (!task)
        co_return;
    const UploadRecord snapshot = task->record();
    QUrl url(snapshot.storageHost + QStringLiteral("/getMultiUploadUrls2"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadId"),
                       QString::fromUtf8(QUrl::toPercentEncoding(snapshot.uploadId)));
    query.addQueryItem(QStringLiteral("fileName"),
                       QString::fromUtf8(QUrl::toPercentEncoding(snapshot.encryptedFileName)));
    url.setQuery(query);
    QCoro::Task<HttpResponse> getting = m_storage.get(url, headersOf(snapshot), run->token);
    const HttpResponse response = co_await std::move(getting);
    if (!self)
        co_return;
    if (response.status != 200)
        throw Plain(QStringLiteral("服务器错误 (HTTP %1)").arg(response.status));
    const nlohmann::json body = parseBody(response);
    const qint64 code = codeOf(body);
    if (code == kCodeNoSession)
        throw SessionGone(msgOf(body).value_or(QStringLiteral("上传会话不存在")));
    if (code != 1)
        throw Plain(msgOf(body).value_or(QStringLiteral("获取分片地址失败")));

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
                parts.insert(number - 1,
                             snapshot.storageHost + QString::fromStdString(requestUrl->get<std::string>()));
            }
        }
    }
    UploadRecord* r = edit(id);
    if (!r)
        co_return;
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    const qint64 monoNow = monotonicMs();
    r->chunkUrlsTimestamp = wallNow;
    QHash<int, UploadTask::AddressAge>& ages = find(id)->addressAges();
    // The host's list is the evidence: a chunk it offers is missing there, whatever this client
    // recorded (a part it lost, or one a killed client never finished); one it does not offer, and
    // that is not on its way now, is held there.
    for (int index = 0; index < r->totalChunks; ++index) {
        if (r->uploadingChunks.contains(index))
            continue;
        if (!parts.contains(index)) {
            r->pendingChunks.remove(index);
            r->completedChunks.insert(index);
            r->chunkUrls.remove(index);
            ages.remove(index);
            continue;
        }
        r->completedChunks.remove(index);
        r->pendingChunks.insert(index);
        const QString address = parts.value(index);
        r->chunkUrls.insert(index, address);
        // A presigned address says until when it works ("expires", seconds since the epoch). Its
        // time left is measured against this machine's clock once, at the fetch, so that a clock
        // that is off does not make every address look stale.
        qint64 usable = m_options.addressMaxAge.count();
        bool ok = false;
        const qint64 expires =
            QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("expires")).toLongLong(&ok);
        if (ok && expires * 1000 - wallNow > 0)
            usable = std::min(usable, (expires * 1000 - wallNow) / 2);
        ages.insert(index, UploadTask::AddressAge{monoNow, usable});
    }
    countProgress(*r);
    notify();
}

bool UploadManager::addressUsable(const QString& id, int index, const UploadRun& run) const {
    const UploadTask* task = find(id);
    if (!task || !task->addressAges().contains(index))
        return false;
    const UploadTask::AddressAge age = task->addressAges().value(index);
    // What the latest fetch handed out is used as it is: the host's refusal covers the rest.
    if (run.lastFetchAt >= 0 && age.fetchedAt >= run.lastFetchAt - 1000 && age.fetchedAt <= run.lastFetchAt)
        return true;
    return monotonicMs() - age.fetchedAt < age.usableFor;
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
    const UploadTask* task = find(id);
    if (!task)
        throw Plain(QStringLiteral("任务不存在"));
    if (const auto changed = localFileChanged(id))
        throw LocalFileChanged(*changed);
    const UploadRecord& r = task->record();
    const qint64 start = qint64(index) * r.chunkSize;
    const qint64 end = std::min(start + r.chunkSize, r.totalBytes);
    const qint64 length = end - start;
    const QString address = r.chunkUrls.value(index);
    if (address.isEmpty())
        throw Plain(QStringLiteral("分片地址缺失"));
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
    bool expired = false;
    std::optional<QString> fatal;
    for (int attempt = 1; attempt <= kAttempts && !run->token->isCancelled(); ++attempt) {
        try {
            QCoro::Task<void> putting = putChunk(id, run, index);
            co_await std::move(putting);
            sent = true;
        } catch (const LocalFileChanged& error) {
            fatal = QString::fromUtf8(error.what());
        } catch (const TransportError& error) {
            // The host refuses an address that has expired (or that it no longer signs), or one of
            // a session it no longer knows: the host is asked again (a fresh address, or the news
            // that the session is gone), a few times per chunk and run.
            if (error.kind() == TransportError::Kind::HttpStatus &&
                (error.httpStatus() == 403 || error.httpStatus() == 404) &&
                ++run->addressRefreshes[index] <= kAttempts)
                expired = true;
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        if (sent || fatal || expired)
            break;
        if (attempt < kAttempts) {
            QCoro::Task<void> waiting = retryWait(attempt, run->token);
            co_await std::move(waiting);
            if (!self)
                co_return;
        }
    }
    --run->inFlight;
    // A send of a run that a newer run replaced leaves the record to the newer one, which asked the
    // host afresh what it holds.
    const auto current = m_runs.value(id);
    UploadRecord* r = !current || current == run ? edit(id) : nullptr;
    if (r) {
        r->uploadingChunks.remove(index);
        if (sent) {
            r->completedChunks.insert(index);
            countProgress(*r);
        } else if (expired && !run->token->isCancelled()) {
            r->chunkUrls.remove(index);
            find(id)->addressAges().remove(index);
            run->fetchWanted = true;
        } else if (!run->token->isCancelled() && !m_shutDown) {
            const QString message = fatal.value_or(QStringLiteral("分片 %1 上传失败").arg(index));
            find(id)->fail(message);
            // The other sends stop, nothing more starts, and the run ends with this message.
            run->token->cancel(message);
            run->finish(message);
        }
        notify();
        save();
    }
    emit run->wake();
}

QCoro::Task<UploadManager::Commit> UploadManager::commit(QString id) {
    QPointer<UploadManager> self(this);
    const UploadTask* task = find(id);
    if (!task)
        throw Plain(QStringLiteral("任务不存在"));
    const UploadRecord snapshot = task->record();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("fileName"),
                      QString::fromUtf8(QUrl::toPercentEncoding(snapshot.encryptedFileName)));
    form.addQueryItem(QStringLiteral("uploadId"),
                      QString::fromUtf8(QUrl::toPercentEncoding(snapshot.uploadId)));
    QCoro::Task<HttpResponse> posting = m_storage.postForm(
        QUrl(snapshot.storageHost + QStringLiteral("/commitMultiUploadFile")), form, headersOf(snapshot));
    const HttpResponse response = co_await std::move(posting);
    if (!self)
        co_return Commit::Incomplete;
    if (response.status != 200)
        throw Plain(QStringLiteral("提交合并失败: 服务器错误 (HTTP %1)").arg(response.status));
    const nlohmann::json body = parseBody(response);
    const qint64 code = codeOf(body);
    if (code == 0)
        co_return Commit::Done;
    if (code == kCodeIncomplete)
        co_return Commit::Incomplete;
    if (code == kCodeNoSession)
        throw SessionGone(msgOf(body).value_or(QStringLiteral("上传会话不存在")));
    const auto msg = msgOf(body);
    throw Plain(msg ? QStringLiteral("提交合并失败: ") + *msg : QStringLiteral("提交合并失败"));
}

} // namespace zelvo
