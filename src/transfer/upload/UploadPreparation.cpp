// The way from chosen files to a prepared upload: collection, records, hashing, the file check
// and the multipart session. Part of UploadManager.
#include "transfer/upload/UploadManager.h"

#include "base/TaskPool.h"
#include "net/ApiClient.h"
#include "transfer/upload/FileHasher.h"
#include "transfer/upload/UploadErrors.h"
#include "transfer/upload/UploadFeedback.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>

namespace zelvo {

namespace {

// Bounds the posts of initMultiUpload in prepare(): at most five attempts with four waits between
// them. The findFile call there goes out once.
constexpr int kRequestAttempts = 5;

using PrepareError = uploaderror::Plain;

// A dropped item's path: a file URL becomes its local path.
QString droppedPath(const QString& item) {
    if (item.startsWith(QLatin1String("file://")))
        return QUrl(item).toLocalFile();
    return item;
}

// Walks depth first and appends files to out. The relative path is built from the names along the
// way, not from the real location, so the tree the user sees is kept even where links lead
// elsewhere. seen is shared by the whole recursion.
void collectInto(const QString& folder, const QString& prefix, QList<UploadCandidate>& out, QSet<QString>& seen) {
    // A link back to a folder above would make the walk endless: each real folder is walked once.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist. A folder reachable by two
    // routes gives its files under the route met first only.
    if (real.isEmpty() || seen.contains(real))
        return;
    seen.insert(real);
    QDir dir(folder);
    // An unreadable folder costs only its own files: it is logged and the walk goes on with its
    // siblings.
    if (!dir.exists() || !dir.isReadable()) {
        qDebug().noquote() << QStringLiteral("❌ 遍历文件夹失败: ") + folder;
        return;
    }
    // Without the Hidden and System filters, dot files would be left out silently. NoSort leaves
    // the order to the file system, so which of two routes to one folder comes first is not fixed.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // With prefix "Photos/2024" and entry "a.jpg" this is "Photos/2024/a.jpg"; an empty prefix
        // gives "a.jpg" without a leading slash.
        const QString relative = prefix.isEmpty() ? entry.fileName() : prefix + QLatin1Char('/') + entry.fileName();
        if (!entry.isSymLink() && entry.isDir())
            collectInto(entry.filePath(), relative, out, seen);
        else if (!entry.isSymLink() && entry.isFile())
            out.append({entry.filePath(), relative});
        else if (entry.isSymLink()) {
            // isDir() and isFile() follow links, which is why links are handled apart. The
            // candidate keeps the link's own path and name, while the target only decides between
            // file and folder. A dangling link matches neither and is dropped.
            const QFileInfo target(entry.symLinkTarget());
            if (target.isFile())
                out.append({entry.filePath(), relative});
            else if (target.isDir())
                collectInto(entry.filePath(), relative, out, seen);
        }
    }
}

} // namespace

// The set of walked folders lives for one call, so two calls on overlapping folders can return the
// same file twice; addDroppedItems sorts that out by path. Empty folders leave no trace in the
// result.
QList<UploadCandidate> UploadManager::collectFolder(const QString& folder, const QString& prefix) {
    QList<UploadCandidate> out;
    QSet<QString> seen;
    collectInto(folder, prefix, out, seen);
    return out;
}

// Registers a waiting record and returns its id. The task is in m_tasks before the first wait, so
// find(id) works for whoever looks while the list is still being saved. The parameters are values
// because a coroutine may outlive its caller's strings.
QCoro::Task<QString> UploadManager::createTask(QString path, QString name, qint64 size) {
    const QFileInfo info(path);
    if (name.isEmpty())
        name = info.fileName();
    // A negative size asks for the size on disk; 0 is a real size, that of an empty file, and is
    // kept.
    if (size < 0)
        size = info.size();
    const QDateTime now = QDateTime::currentDateTime();
    UploadRecord r;
    r.id = freshId(now.toMSecsSinceEpoch(), name);
    r.filePath = path;
    r.fileName = name;
    r.totalBytes = size;
    // The explicit seed keeps the random per-process seed of QHash out of the number, so within
    // one build it depends on the path alone. Different paths can still share a number.
    r.fileId = QString::number(qHash(path, 0));
    r.fileType = 1;
    r.fileCategory = m_options.categoryForName ? m_options.categoryForName(name) : 9;
    r.status = UploadStatus::Enqueued;
    r.createTime = now;
    r.updatedTime = now;
    auto task = std::make_shared<UploadTask>(r);
    // The owner is what prepare() compares with m_account before it talks to a server; a task of
    // another account is held instead of sent.
    task->keepSide().owner = m_account;
    m_tasks.append(std::move(task));
    tasksChanged();
    m_sidesDirty = true;
    notify();
    // After this wait only the local r is read, not the manager. Callers must check for themselves
    // that the manager still exists, as addCandidates does.
    QCoro::Task<void> saving = saveTasks();
    co_await std::move(saving);
    co_return r.id;
}

// Queues one record in the pool. The job covers prepare(), which itself awaits runUpload(), so a
// slot stays taken from hashing until the run ends. Without a pool the call gets one of its own
// and waits for no other file. Exceptions end here in the log.
QCoro::Task<void> UploadManager::prepareAndUpload(QString path, QString id, QString name, qint64 size, QString uid,
                                                  QString parentId, QString relativePath,
                                                  std::shared_ptr<TaskPool> uploadSlots,
                                                  std::shared_ptr<UploadFeedback> feedback) {
    if (!uploadSlots)
        uploadSlots = std::make_shared<TaskPool>(1);
    // Kept with the record, so that the preparation can start again after a restart.
    if (UploadTask* task = find(id); task && task->side() && task->side()->parentId != parentId) {
        // parentId is optional in the side state, so even an empty parent differs from "not
        // stored" and is written the first time. prepareAgain and reopenSession need it to be
        // present.
        task->keepSide().parentId = parentId;
        task->keepSide().relativePath = relativePath;
        m_sidesDirty = true;
    }
    // The job may wait in the pool for a long time, and the manager can be gone when its turn
    // comes.
    QPointer<UploadManager> self(this);
    // A plain function that returns prepare()'s task, not a coroutine: the captures are copied
    // into prepare()'s own frame, so nothing refers to this closure once the call has been made.
    const auto job = [self, path, id, name, size, uid, parentId, relativePath, feedback]() -> QCoro::Task<void> {
        // The pool needs a task to await even when the manager is gone. This coroutine captures
        // nothing, so it does not matter that its closure is a temporary.
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->prepare(path, id, name, size, uid, parentId, relativePath, feedback);
    };
    try {
        QCoro::Task<void> pooled = uploadSlots->run(job);
        co_await std::move(pooled);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("上传准备失败: ") + QString::fromUtf8(e.what());
    }
}

// Takes a waiting record through hashing or stored digests, findFile and initMultiUpload, then
// runs the upload. Every wait can outlast the manager or the record, so self and find(id) are
// checked again before members are used. Errors are thrown and meet in one handler, which decides
// between holding and failing.
QCoro::Task<void> UploadManager::prepare(QString path, QString id, QString name, qint64 size, QString uid,
                                         QString parentId, QString relativePath,
                                         std::shared_ptr<UploadFeedback> feedback) {
    Q_UNUSED(size);
    QPointer<UploadManager> self(this);
    // Looks the record up on each call, because a task pointer must not be kept over a wait. An
    // absent record gives an empty owner. It reads this, so self has to be checked before it is
    // called.
    const auto owner = [this, &id] {
        const UploadTask* task = find(id);
        return task ? task->owner() : QString();
    };
    {
        UploadTask* task = find(id);
        // Started once per record: a record prepared again after a change of account may still
        // have a job waiting in the slot of the page it was added on.
        if (!task || task->status() != UploadStatus::Enqueued || m_preparing.contains(id) || m_shutDown)
            co_return;
        // Work for another account is parked, not failed: it can go on when its owner is back.
        if (owner() != m_account) {
            hold(id);
            co_return;
        }
        // The flag was left by an earlier hold(); the owner is the current account again, so the
        // wait is over.
        if (task->side() && task->side()->held) {
            task->keepSide().held = false;
            m_sidesDirty = true;
        }
    }
    // No wait lies between the test above and this insert, so two jobs for one id cannot both get
    // through.
    m_preparing.insert(id);
    // Until the run starts: from then on the record's status (no longer waiting) keeps a second
    // preparation away, and a run may prepare the record again itself (reopenSession).
    auto preparing = std::make_shared<bool>(true);
    // Covers the early returns and exceptions. Once the flag is off the guard does nothing: it
    // fires only after runUpload() has ended, and could then remove an entry that a later
    // preparation of the same id had set.
    const auto done = qScopeGuard([self, id, preparing] {
        if (self && *preparing)
            self->m_preparing.remove(id);
    });
    try {
        ChunkHashResult hash;
        const QFileInfo before(path);
        // Size and time are read before hashing so that they can be compared with the state
        // afterwards.
        const qint64 sizeBefore = before.size();
        const qint64 mtimeBefore = before.lastModified().toMSecsSinceEpoch();
        // find(id) cannot be null here: it was tested above and nothing has waited since. For the
        // same reason the reference to the record below may be used, but only up to the next wait.
        const UploadTask::SideState known = find(id)->side().value_or(UploadTask::SideState());
        const UploadRecord& stored = find(id)->record();
        // Stored digests count only if all three are there and size, time and the record's total
        // agree. A file edited without a change of length still has a new modification time and is
        // hashed again.
        if (stored.fileMd5 && stored.sliceMd5 && stored.chunkMd5s && known.hashedSize == sizeBefore &&
            known.hashedMtime == mtimeBefore && sizeBefore == stored.totalBytes) {
            // Hashed before a restart or a change of account, and the file is as it was then.
            hash.fileMd5 = *stored.fileMd5;
            hash.sliceMd5 = *stored.sliceMd5;
            hash.chunkMd5s = *stored.chunkMd5s;
            hash.chunkSize = stored.chunkSize;
            hash.totalChunks = stored.totalChunks;
        } else {
            // Hashing, with what the file was like when it began: a file that changes under the
            // hasher, or later before its chunks are sent, is not sent as the hashed one.
            // Shared: the hasher hands copies of this function to the UI thread.
            auto lastPercent = std::make_shared<int>(-1);
            // A fraction of 0.4267 stores 0.4267 and notifies for 42; 0.4291 is stored too but
            // notifies nobody, as the percentage is the same. Starting at -1 lets the first 0
            // percent through.
            auto progress = [self, id, lastPercent](double fraction) {
                if (!self)
                    return;
                UploadRecord* r = self->edit(id);
                if (!r)
                    return;
                const int percent = int(std::floor(fraction * 100));
                r->md5Progress = std::clamp(fraction, 0.0, 1.0);
                if (percent == *lastPercent)
                    return;
                *lastPercent = percent;
                // Shown, not stored: hashing starts over after a restart, so a stored percentage
                // would only be wrong, and writing the record a hundred times takes a core from
                // the hasher.
                self->notify();
            };
            // The worker and m_hashCancels share this flag, so the manager can reach it while the
            // file is being read. The entry is taken out when hashing has returned.
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            m_hashCancels.append(cancel);
            std::optional<ChunkHashResult> result;
            // The error is carried out of the handler as text, so that the cancel flag is removed
            // on success and failure alike before anything is thrown.
            std::optional<QString> hashFailure;
            try {
                QCoro::Task<ChunkHashResult> hashing = filehash::hashInWorker(path, progress, cancel);
                result = co_await std::move(hashing);
            } catch (const std::exception& e) {
                hashFailure = QString::fromUtf8(e.what());
            }
            // On shutdown the record is left as it is, still waiting and without an error, so that
            // it can be prepared again later.
            if (!self || m_shutDown)
                co_return;
            m_hashCancels.removeAll(cancel);
            if (hashFailure)
                throw PrepareError(*hashFailure);
            hash = *result;
            if (!find(id))
                co_return;
            // QFileInfo caches what it has read, so only a new object sees the file as it is now.
            // The record's total is compared as well: a file added with 500 bytes and grown to 620
            // before hashing began is refused although it held still during the hashing.
            const QFileInfo after(path);
            if (after.size() != sizeBefore || after.lastModified().toMSecsSinceEpoch() != mtimeBefore ||
                sizeBefore != find(id)->record().totalBytes)
                throw PrepareError(QStringLiteral("本地文件在读取时被修改"));
            // Size and time belong to the digests stored below: the test for reuse at the start of
            // a preparation needs both sides.
            UploadTask::SideState& kept = find(id)->keepSide();
            kept.hashedSize = sizeBefore;
            kept.hashedMtime = mtimeBefore;
            m_sidesDirty = true;
            // The digests are kept at once: a preparation that starts again need not hash again.
            UploadRecord* r = edit(id);
            r->fileMd5 = hash.fileMd5;
            r->sliceMd5 = hash.sliceMd5;
            r->chunkMd5s = hash.chunkMd5s;
            r->chunkSize = hash.chunkSize;
            r->totalChunks = hash.totalChunks;
            save();
        }

        // The file check and the session go out under the account that added the file only.
        if (owner() != m_account) {
            hold(id);
            co_return;
        }
        if (!m_options.api)
            throw PrepareError(QStringLiteral("findFile 返回数据格式错误"));
        // sizeBefore equals the record's totalBytes on both ways to this point: one tests it for
        // reuse, the other throws when they differ.
        nlohmann::ordered_json body;
        body["name"] = name.toStdString();
        body["md5"] = hash.fileMd5.toStdString();
        body["path"] = relativePath.toStdString();
        body["size"] = sizeBefore;
        body["parentId"] = parentId.toStdString();
        // The local copy keeps the client alive during the wait and for the headers read from it
        // further down.
        std::shared_ptr<ApiClient> api = m_options.api;
        QCoro::Task<ApiResult> checking = api->call(QStringLiteral("/files/findFile"), body, FailureFamily::Plain);
        const ApiResult found = co_await std::move(checking);
        if (!self || !find(id))
            co_return;
        // Points into found, so it and the text() helper below are valid only as long as found is.
        const nlohmann::ordered_json* file = nullptr;
        if (found.data && found.data->is_object()) {
            const auto it = found.data->find("file");
            if (it != found.data->end() && it->is_object())
                file = &*it;
        }
        // A refusal says why (no space left, a name not allowed): that is what the user needs to
        // read, not that the answer lacked the file object a refusal never carries.
        if (!file && !found.ok() && !found.message.trimmed().isEmpty())
            throw PrepareError(found.message);
        // Left for answers without a file object that were accepted or gave no reason.
        if (!file)
            throw PrepareError(QStringLiteral("findFile 返回数据格式错误"));
        // An answer can carry a file object and still be a refusal.
        if (found.code == -1)
            throw PrepareError(found.message);
        // Reads a field whether it was sent as text or as a number: "77" and 77 both give 77.
        // Absent and null give an empty string.
        const auto text = [file](const char* key) {
            const auto it = file->find(key);
            if (it == file->end() || it->is_null())
                return QString();
            return it->is_string() ? QString::fromStdString(it->get<std::string>())
                                   : QString::fromStdString(it->dump());
        };
        // Only code 0 with a real boolean true counts as already stored. A text "true" or a 1 does
        // not, and the upload goes on to open a session.
        const auto uploaded = file->find("uploadStatus");
        if (found.code == 0 && uploaded != file->end() && uploaded->is_boolean() && uploaded->get<bool>()) {
            // The drive holds the content already: nothing to send, nothing to show as sent.
            removeTask(id);
            co_return;
        }
        const QString host = text("url");
        const QString fid = text("fid");
        const QString sign = text("sign");

        if (owner() != m_account) {
            hold(id);
            co_return;
        }
        // The storage host is not called through the API client, so the Authorization header is
        // copied over from that client's defaults when it has one.
        HttpHeaders sessionHeaders = StorageClient::formDefaults();
        if (const auto auth = findHeader(api->options().defaultHeaders, "Authorization"))
            setHeader(sessionHeaders, "Authorization", *auth);
        QUrlQuery form;
        // Values are encoded before QUrlQuery gets them, or characters with a meaning in a form
        // would split or change them: "a+b&c.txt" goes out as "a%2Bb%26c.txt".
        const auto add = [&form](const char* key, const QString& value) {
            form.addQueryItem(QString::fromLatin1(key), QString::fromUtf8(QUrl::toPercentEncoding(value)));
        };
        add("name", name);
        add("size", QString::number(sizeBefore));
        add("md5", hash.fileMd5);
        add("salt", hash.sliceMd5);
        add("sign", sign);
        add("fid", fid);
        add("uid", uid);
        std::optional<HttpResponse> answer;
        QString lastError;
        // Nothing here cancels this token, so the waits between attempts run their course; a
        // manager that went away meanwhile is noticed after them.
        auto never = CancelToken::create();
        // Only exceptions lead to another attempt. An answer that arrives ends the loop whatever
        // its HTTP status, and is judged below.
        for (int attempt = 1; attempt <= kRequestAttempts && !answer; ++attempt) {
            try {
                StorageClient session(sessionHeaders);
                QCoro::Task<HttpResponse> posting =
                    session.postForm(QUrl(host + QStringLiteral("/initMultiUpload")), form, {});
                HttpResponse response = co_await std::move(posting);
                answer = std::move(response);
            } catch (const std::exception& e) {
                lastError = uploaderror::userText(e);
            }
            if (!self)
                co_return;
            // The wait stands outside the handler because C++ does not allow co_await inside a
            // catch block. After the last attempt there is no wait.
            if (!answer && attempt < kRequestAttempts) {
                QCoro::Task<void> waiting = retryWait(attempt, never);
                co_await std::move(waiting);
                if (!self)
                    co_return;
            }
        }
        // The record was removed while the request was out: there is nobody to report a failure
        // to.
        if (!find(id))
            co_return;
        if (!answer)
            throw PrepareError(QStringLiteral("initMultiUpload 失败: ") + lastError);
        if (answer->status != 200)
            throw PrepareError(QStringLiteral("初始化上传失败 (HTTP %1)").arg(answer->status));
        // Parsing without exceptions turns a broken body into a value that is not an object. The
        // code then becomes -1 and the upload fails with the general message.
        const auto session = nlohmann::json::parse(answer->body.constData(),
                                                   answer->body.constData() + answer->body.size(), nullptr, false);
        const qint64 code = session.is_object() && session.contains("code") && session["code"].is_number_integer()
                                ? session["code"].get<qint64>()
                                : -1;
        if (code == 0) {
            // The storage host holds this content already (it checked its MD5 when it got it).
            completeUpload(id);
            co_return;
        }
        // Code 1 is the answer that opens a session. An answer such as {"code":"1"} ends up here,
        // because only a JSON integer is read as a code.
        if (code != 1) {
            const auto msg = session.is_object() && session.contains("msg") && session["msg"].is_string()
                                 ? QString::fromStdString(session["msg"].get<std::string>())
                                 : QString();
            throw PrepareError(msg.isEmpty() ? QStringLiteral("初始化失败") : msg);
        }
        // session is an object here, since code 1 can come from nowhere else. If data or one of
        // its fields has the wrong type, the library throws and the handler below fails the
        // upload.
        const auto data = session.value("data", nlohmann::json::object());
        UploadRecord* r = edit(id);
        if (!r)
            co_return;
        r->storageHost = host;
        r->uploadId = QString::fromStdString(data.value("uploadId", std::string()));
        r->encryptedFileName = QString::fromStdString(data.value("fileName", std::string()));
        r->totalChunks = hash.totalChunks;
        r->chunkSize = hash.chunkSize;
        r->fileMd5 = hash.fileMd5;
        r->chunkMd5s = hash.chunkMd5s;
        r->sliceMd5 = hash.sliceMd5;
        r->headers.reset();
        // With reused digests no hashing progress was reported, so the bar is set to full here for
        // both ways.
        r->md5Progress = 1.0;
        notify();
        save();
    } catch (const std::exception& e) {
        // The manager must be checked first: owner(), hold() and fail() all touch it.
        if (!self || m_shutDown)
            co_return;
        const QString message = uploaderror::userText(e);
        if (!find(id))
            co_return;
        if (owner() != m_account) {
            // The account changed while this was on its way (its session went with it): the
            // upload waits for its owner, and the next account's screen hears nothing of it.
            hold(id);
            co_return;
        }
        // Preparations from reopenSession and prepareAgain bring no feedback, so their failures
        // show only in the record.
        if (feedback)
            feedback->notice(QStringLiteral("文件 ") + name + QStringLiteral(" 失败: ") + message);
        fail(id, message);
        co_return;
    }
    *preparing = false;
    // Has to come before the run: a session reopened from inside it goes through prepare() again
    // and would be turned away by its own entry.
    m_preparing.remove(id);
    // Outside the try block, so an exception of the run is not reported as a failed preparation;
    // it goes on to the caller.
    QCoro::Task<void> running = runUpload(id);
    co_await std::move(running);
}

// Gives a record a new session after the old one was lost. Counts 1 and 2 go on and 3 fails with
// the given reason; without that limit, a session that keeps getting lost would circle between the
// run and prepare() for ever.
QCoro::Task<void> UploadManager::reopenSession(QString id, QString reason) {
    UploadTask* task = find(id);
    if (!task)
        co_return;
    const UploadTask::SideState side = task->side().value_or(UploadTask::SideState());
    const int reopened = task->countReopen();
    if (!side.parentId || reopened > 2) {
        fail(id, reason.isEmpty() ? QStringLiteral("上传会话已失效，请重新添加") : reason);
        co_return;
    }
    // prepare() accepts only a waiting record, so there is nothing to do if the task refuses to go
    // back.
    if (!task->reopen())
        co_return;
    touch(*task);
    save();
    notify();
    const UploadRecord snapshot = task->record();
    // Calls prepare() directly instead of going through a pool: the run that leads here may hold a
    // slot itself, and waiting for a second one in a pool of one would not end.
    QCoro::Task<void> preparing = prepare(snapshot.filePath, id, snapshot.fileName, snapshot.totalBytes,
                                          side.owner, *side.parentId, side.relativePath, nullptr);
    co_await std::move(preparing);
}

// Parks a record for its owner. A running one is paused, while a waiting one keeps its status and
// is marked by the held flag alone; prepare() takes the flag off when the owner's account is
// current.
void UploadManager::hold(const QString& id) {
    UploadTask* task = find(id);
    if (!task)
        return;
    if (task->status() == UploadStatus::Running)
        task->pause();
    task->fields().speed = 0;
    task->keepSide().held = true;
    touch(*task);
    m_sidesDirty = true;
    save();
    notify();
}

// Starts a preparation from what is stored with the record. A missing parent makes that impossible
// and fails it, while an empty one counts as present. These preparations share m_againSlots and
// not the pool of a page.
QCoro::Task<void> UploadManager::prepareAgain(QString id) {
    UploadTask* task = find(id);
    if (!task || m_shutDown)
        co_return;
    const UploadTask::SideState side = task->side().value_or(UploadTask::SideState());
    if (!side.parentId) {
        fail(id, QStringLiteral("上传信息不完整，请重新添加"));
        co_return;
    }
    // A paused or failed record must be waiting again before it enters the pool, as prepare()
    // turns away any other status.
    if ((task->status() == UploadStatus::Paused || task->status() == UploadStatus::Failed) &&
        task->requeue()) {
        touch(*task);
        notify();
    }
    const UploadRecord r = task->record();
    QCoro::Task<void> preparing = prepareAndUpload(r.filePath, id, r.fileName, r.totalBytes, side.owner,
                                                   *side.parentId, side.relativePath, m_againSlots, nullptr);
    co_await std::move(preparing);
}

// Creates the records one after another, each saved before the next, while their preparations
// overlap as far as uploadSlots allows. That limit needs one shared pool: with a null pool each
// file gets its own. An empty list still hides the loading sign and reports 0 files.
QCoro::Task<void> UploadManager::addCandidates(QList<UploadCandidate> candidates, QString uid, QString parentId,
                                               std::shared_ptr<TaskPool> uploadSlots,
                                               std::shared_ptr<UploadFeedback> feedback) {
    QPointer<UploadManager> self(this);
    for (const UploadCandidate& c : candidates) {
        const QFileInfo info(c.path);
        QCoro::Task<QString> creating = createTask(c.path, info.fileName(), info.size());
        const QString id = co_await std::move(creating);
        if (!self)
            co_return;
        // A QCoro task starts at once and goes on when its handle is destroyed, so leaving the
        // loop body does not cancel it. Awaiting it would hold back the next record until this
        // upload had ended.
        QCoro::Task<void> preparing =
            prepareAndUpload(c.path, id, info.fileName(), info.size(), uid, parentId, c.relativePath, uploadSlots, feedback);
        Q_UNUSED(preparing); // runs through the slot by itself
    }
    if (feedback) {
        feedback->hideLoading();
        // Not on the next account's screen when the account changed while the files were added.
        if (uid == m_account)
            feedback->notice(QStringLiteral("已添加 %1 个上传任务").arg(candidates.size()));
    }
}

// Turns dropped paths or file URLs into one list without repeated paths. The loading sign shown
// here is taken down by addCandidates, or by the handler if something throws first.
QCoro::Task<void> UploadManager::addDroppedItems(QStringList items, QString uid, QString parentId,
                                                 std::shared_ptr<TaskPool> uploadSlots,
                                                 std::shared_ptr<UploadFeedback> feedback) {
    if (items.isEmpty())
        co_return;
    if (feedback)
        feedback->showLoading(QStringLiteral("准备上传..."));
    try {
        QList<UploadCandidate> candidates;
        // Path to index in candidates, so that a repeated path is found without searching the
        // list.
        QHash<QString, qsizetype> position;
        const auto add = [&](const UploadCandidate& c) {
            // A later candidate for the same file keeps the earlier one's place.
            if (const auto it = position.constFind(c.path); it != position.cend())
                candidates[*it].relativePath = c.relativePath;
            else {
                // Dropping Docs and then Docs/a.txt lists the file once: the walk enters it as
                // "Docs/a.txt", and the second item changes only its relative path to "a.txt".
                position.insert(c.path, candidates.size());
                candidates.append(c);
            }
        };
        for (const QString& item : std::as_const(items)) {
            const QString path = droppedPath(item);
            // A dropped link counts as what it points to, since isDir() and isFile() follow links.
            const QFileInfo info(path);
            if (info.isDir()) {
                for (const UploadCandidate& c : collectFolder(path, info.fileName()))
                    add(c);
            } else if (info.isFile()) {
                add({path, info.fileName()});
            } else {
                qDebug().noquote() << QStringLiteral("⚠️ 未知类型或不存在: ") + path;
            }
        }
        QCoro::Task<void> adding = addCandidates(candidates, uid, parentId, uploadSlots, feedback);
        co_await std::move(adding);
    } catch (const std::exception& e) {
        if (feedback)
            feedback->hideLoading();
        qDebug().noquote() << QStringLiteral("❌ 上传准备失败: ") + QString::fromUtf8(e.what());
    }
}

// The feedback object supplies the folder dialog, so without it there is nothing to do. It is held
// by value and thus stays alive while the dialog is open.
QCoro::Task<void> UploadManager::addPickedFolder(QString uid, QString parentId, std::shared_ptr<TaskPool> uploadSlots,
                                                 std::shared_ptr<UploadFeedback> feedback) {
    if (!feedback)
        co_return;
    QString folder;
    try {
        QCoro::Task<QString> picking = feedback->pickFolder();
        folder = co_await std::move(picking);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("文件夹选择失败: ") + QString::fromUtf8(e.what());
        co_return;
    }
    // No choice, or a folder that vanished meanwhile, ends the call before the loading sign is
    // shown, so there is none to take down.
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        co_return;
    feedback->showLoading(QStringLiteral("准备上传..."));
    try {
        const QList<UploadCandidate> candidates = collectFolder(folder, QFileInfo(folder).fileName());
        // Caught here because addCandidates would report 0 added files instead of an empty folder.
        if (candidates.isEmpty()) {
            feedback->hideLoading();
            feedback->notice(QStringLiteral("文件夹为空"));
            co_return;
        }
        QCoro::Task<void> adding = addCandidates(candidates, uid, parentId, uploadSlots, feedback);
        co_await std::move(adding);
    } catch (const std::exception& e) {
        feedback->hideLoading();
        qDebug().noquote() << QStringLiteral("上传准备失败: ") + QString::fromUtf8(e.what());
    }
}

// Like the folder variant, but each file's relative path is just its name, and the list is taken
// as the dialog gives it.
QCoro::Task<void> UploadManager::addPickedFiles(QString uid, QString parentId, std::shared_ptr<TaskPool> uploadSlots,
                                                std::shared_ptr<UploadFeedback> feedback) {
    if (!feedback)
        co_return;
    QStringList files;
    try {
        QCoro::Task<QStringList> picking = feedback->pickFiles();
        files = co_await std::move(picking);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("文件选择失败: ") + QString::fromUtf8(e.what());
        co_return;
    }
    if (files.isEmpty())
        co_return;
    feedback->showLoading(QStringLiteral("准备上传..."));
    try {
        QList<UploadCandidate> candidates;
        for (const QString& f : std::as_const(files))
            candidates.append({f, QFileInfo(f).fileName()});
        QCoro::Task<void> adding = addCandidates(candidates, uid, parentId, uploadSlots, feedback);
        co_await std::move(adding);
    } catch (const std::exception& e) {
        feedback->hideLoading();
        qDebug().noquote() << QStringLiteral("上传准备失败: ") + QString::fromUtf8(e.what());
    }
}

} // namespace zelvo
