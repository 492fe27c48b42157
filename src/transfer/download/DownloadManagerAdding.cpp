// DownloadManager: cloud entries become engine tasks. A download address from the service, a
// free output name on disk, the task in the engine, the folder trees walked page by page.
#include "transfer/download/DownloadManager.h"

#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManagerSupport.h"
#include "transfer/download/DownloadNames.h"

#include "base/AsyncGate.h"
#include "base/TaskPool.h"
#include "files/FileService.h"
#include "net/ApiClient.h"
#include "net/ApiResult.h"

#include <QDebug>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace zelvo {

using namespace download_support;

namespace {

// Counted from m_lastListRequestAt, which the manager keeps for all its listings, so two folders
// scanned at the same time share this one spacing.
constexpr int kMinListSpacingMs = 1000;

// A folder scan stopped for a reason worded for the user; anything else is shown in general words
// and logged in full.
class FolderScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// The state of one folder download, shared by every level of the recursive scan and by the
// additions handed to the pool. The shared_ptr keeps it alive until the last of them lets go. The
// failures list can be longer than the failed count, because folders that could not be made are
// written there without being counted.
struct DownloadManager::FolderRun {
    QString localRoot;
    int added = 0;
    int failed = 0;
    QStringList failures;
    TaskPool pool{kFolderSlots};
};

// ---- adding downloads -------------------------------------------------------------------------------

QCoro::Task<QString> DownloadManager::downloadAddress(QString fileId) {
    // Every failure leaves as an empty string, never as an exception, so callers only test
    // isEmpty().
    try {
        nlohmann::ordered_json body;
        body["id"] = fileId.toStdString();
        const ApiResult result =
            co_await m_api->call(QStringLiteral("/files/downFilePc"), body, FailureFamily::Plain);
        if (result.code != 0) {
            if (m_feedback)
                m_feedback->showNotice(result.message);
            co_return QString();
        }
        // A successful code without an address is not announced here; the callers show their own
        // notice for the empty result. A "url" that is not a string throws in get() and ends in
        // the handler below.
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

// The claimed set covers files the engine has been given but not yet created; the control file
// counts because the engine would take a leftover one as belonging to the new download.
bool DownloadManager::pathTaken(const QString& path) const {
    return m_claimedPaths.contains(path) || existsOnDisk(path) || existsOnDisk(controlFilePath(path));
}

// A new download never writes into a file it did not start: not the user's own file of that name,
// not an old partial file (with or without its control file), not a path that another task of
// ours writes or wrote, restored ones included. A taken name gets the first free "name (n).ext".
// The engine, which runs without "allow-overwrite" and "continue", refuses a file that appears at
// the path between this check and its start instead of writing into it.
QString DownloadManager::claimOutputName(const QString& directory, const QString& name) {
    // Nothing waits between the check and the insert, so on the UI thread two additions cannot be
    // given the same name. Each number is applied to the original name, so suffixes do not pile
    // up: with "a.txt" and "a (1).txt" taken, the result is "a (2).txt".
    QString candidate = name;
    for (int n = 1; pathTaken(joinPath(directory, candidate)); ++n)
        candidate = download_names::numberedName(name, n);
    m_claimedPaths.insert(joinPath(directory, candidate));
    return candidate;
}

// The parameters are taken by value because the coroutine outlives the caller's expression at its
// waits. A missing address, a folder that cannot be made and an engine refusal each end in a
// notice and a plain return.
QCoro::Task<void> DownloadManager::addFileDownload(FileEntry entry, std::optional<QString> directory) {
    // The copy keeps the flag readable after the manager is gone; it has to be tested after each
    // wait before any member is touched.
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
    // Read after the wait for the address, so a download directory changed in the meantime is the
    // one used.
    const QString target = directory.value_or(downloadDirectory());
    if (!QFileInfo(target).isDir() && !ensureDirectory(target)) {
        qWarning().noquote() << "创建下载目录失败: " + target;
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("无法创建下载目录"));
        co_return;
    }
    // Claimed only once the address and the directory are there, so the early returns above have
    // no claim to give back.
    const QString outputName = claimOutputName(target, download_names::outputFileName(entry.name));
    Aria2Options options;
    // Without a directory of its own the task is written to the engine's global "dir".
    if (directory)
        options.insert(QStringLiteral("dir"), *directory);
    options.insert(QStringLiteral("out"), outputName);
    // Also set per task: a session started by an older build may still have them on.
    options.insert(QStringLiteral("allow-overwrite"), QStringLiteral("false"));
    options.insert(QStringLiteral("continue"), QStringLiteral("false"));
    try {
        const QStringList uris{url};
        const QString gid = co_await m_aria2.addUri(uris, options);
        if (!*alive)
            co_return;
        DownloadRecord record;
        record.taskId = gid;
        record.file = entry;
        record.localPath = target;
        record.totalBytes = entry.size;
        record.status = DownloadStatus::waiting;
        record.speedText = QStringLiteral("0 B/s");
        record.createdAt = now();
        record.outputName = outputName;
        record.owner = m_account;
        auto task = std::make_shared<DownloadTask>(std::move(record));
        // resumeTask compares this with the clock: a paused task with less than 60 seconds left,
        // say 30, is taken out of the engine and handed back with a fresh address.
        task->setAddressExpiry(download_support::addressExpiry(url));
        m_active.prepend(std::move(task));
        // Not awaited: a QCoro task starts when it is called and goes on by itself, so adding a
        // file does not take the extra half second. It finds the task by gid, which is why the
        // task is put in the list first.
        resolveLocalPath(gid, target, outputName);
        publishActive();
        saveActive();
        refreshById(gid);
    } catch (const std::exception& error) {
        qWarning().noquote() << "添加下载失败: " + errorText(error);
        // The engine took nothing, so the name is given back; otherwise the next try would get a
        // numbered name for no reason.
        if (*alive)
            m_claimedPaths.remove(joinPath(target, outputName));
        if (*alive && m_feedback)
            m_feedback->showNotice(QStringLiteral("添加下载失败"));
    }
}

QCoro::Task<void> DownloadManager::resolveLocalPath(QString gid, QString directory, QString outputName) {
    const auto alive = m_alive;
    // Until this is done the task may have no local path; a delete in that time asks the engine
    // for its files instead.
    co_await sleep(500);
    if (!*alive)
        co_return;
    QString path = joinPath(directory, outputName);
    try {
        const QList<Aria2FileData> files = co_await m_aria2.getDownloadFiles(gid);
        if (!*alive)
            co_return;
        // One address gives one file, so the first is enough. An empty list or an empty path keeps
        // the combined path from above.
        if (!files.isEmpty() && !files.first().path.isEmpty())
            path = files.first().path;
    } catch (const std::exception& error) {
        qDebug().noquote() << "获取文件信息失败: 使用组合路径 " + errorText(error);
    }
    // Tested again because a failed engine call arrives here through the handler, which does not
    // look at the flag.
    if (!*alive)
        co_return;
    // Finished meanwhile, the task is in the other list; dropped meanwhile, nobody asks any more.
    if (const TaskPtr task = findTask(gid))
        task->setLocalFilePath(path);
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
    // Each task runs from its creation to its first wait, so the entries proceed side by side; the
    // loop below only collects their ends. No pool limits how many files of a selection start
    // together.
    std::vector<QCoro::Task<void>> running;
    for (const auto& entry : entries)
        running.push_back(downloadEntry(entry));
    bool anyFailed = false;
    for (auto& task : running) {
        // Caught for each task, so that one entry that throws does not keep the rest from being
        // awaited.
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

// The gate is held through the wait and the request itself, so one listing is under way at a time,
// whichever scan asked for it. Once the manager is gone an empty result is returned and the gate
// is left alone; callers test their own flag before reading the result.
QCoro::Task<ApiResult> DownloadManager::listingPage(QString folderId, int page) {
    const auto alive = m_alive;
    AsyncGate* lock = m_listingLock;
    co_await lock->enter();
    if (!*alive)
        co_return ApiResult{};
    try {
        // Measured again after each sleep, since a timer may fire early: 300 ms after the last
        // request it sleeps 700, and if only 998 ms have then passed, 2 more. The first listing
        // does not wait, because the stored time starts at the epoch.
        for (qint64 elapsed = m_lastListRequestAt.msecsTo(now()); elapsed < kMinListSpacingMs;
             elapsed = m_lastListRequestAt.msecsTo(now())) {
            co_await sleep(int(kMinListSpacingMs - elapsed));
            if (!*alive)
                co_return ApiResult{};
        }
        // Set before sending too, so that a request that throws still keeps the next one at its
        // distance.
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
        // Without this a failed request would leave the gate shut and every later listing waiting.
        if (*alive)
            lock->leave();
        throw;
    }
}

// Walks one folder page by page and calls itself for subfolders. A refused listing at any depth
// throws through all levels and ends the whole scan, while a file that throws is only noted in the
// run.
QCoro::Task<void> DownloadManager::scanFolder(std::shared_ptr<FolderRun> run, QString relativePath,
                                              QString folderId) {
    const auto alive = m_alive;
    for (int page = 1;; ++page) {
        const ApiResult result = co_await listingPage(folderId, page);
        if (!*alive)
            co_return;
        if (result.code != 0)
            throw FolderScanError(("获取文件夹列表失败: " + result.message).toStdString());
        const QList<FileEntry> items = entriesFromData(result.data);
        std::vector<QCoro::Task<void>> additions;
        for (const FileEntry& item : items) {
            if (!item.isFolder()) {
                const QString directory =
                    relativePath.isEmpty() ? run->localRoot : joinPath(run->localRoot, relativePath);
                additions.push_back(run->pool.run([this, run, item, directory, alive]() -> QCoro::Task<void> {
                    // An addition may have waited for a free slot, so the manager can be gone
                    // before it begins.
                    if (!*alive)
                        co_return;
                    try {
                        // Checked again for each file, because a subfolder that could not be made
                        // does not stop the scan: its files try once more and fail one by one with
                        // their own message.
                        if (!QFileInfo(directory).isDir() && !ensureDirectory(directory))
                            throw std::runtime_error("无法创建目录 " + directory.toStdString());
                        co_await addFileDownload(item, directory);
                        ++run->added;
                    } catch (const std::exception& error) {
                        ++run->failed;
                        run->failures.append(item.name + QStringLiteral(": ") +
                                             QString::fromUtf8(error.what()));
                    }
                }));
            } else {
                // Every folder level is cleaned as a file name is: a listing cannot lead outside the root.
                const QString name = download_names::safeComponent(item.name);
                const QString childPath =
                    relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
                const QString local = joinPath(run->localRoot, childPath);
                if (!QFileInfo(local).isDir() && !ensureDirectory(local))
                    run->failures.append(QStringLiteral("创建文件夹 ") + item.name +
                                         QStringLiteral(" 失败: ") + local);
                // Awaited on the spot, so a subtree is walked to its end before the next item of
                // this page is looked at.
                co_await scanFolder(run, childPath, item.id);
                if (!*alive)
                    co_return;
            }
        }
        // The next page is asked for only when this page's files are through, which keeps the
        // queued additions to one page per folder level.
        for (auto& addition : additions)
            co_await addition;
        if (!*alive)
            co_return;
        // A short page is the last: 250 entries come as 100, 100 and 50. With exactly 200, a
        // third, empty page ends the loop.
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
    // Unlike a file, the root folder gets no number: an existing folder of that name is used
    // again, and only files inside it that clash are renamed.
    run->localRoot = joinPath(downloadDirectory(), download_names::safeComponent(folder.name));
    if (!QFileInfo(run->localRoot).isDir() && !ensureDirectory(run->localRoot)) {
        if (m_feedback)
            m_feedback->showNotice(QStringLiteral("无法创建文件夹: ") + folder.name);
        co_return;
    }
    if (m_feedback)
        m_feedback->showLoading(QStringLiteral("正在扫描文件夹..."));
    std::optional<QString> failure;
    try {
        // FolderScanError derives from std::exception, so its handler has to come first or its
        // wording would be lost to the general one.
        co_await scanFolder(run, QString(), folder.id);
    } catch (const FolderScanError& error) {
        failure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        qWarning().noquote() << "文件夹扫描出错: " + errorText(error);
        failure = QStringLiteral("请稍后重试");
    }
    if (!*alive)
        co_return;
    // Files added before the scan broke off stay in the task list; only the summary is left out.
    if (failure) {
        if (m_feedback) {
            m_feedback->dismissLoading();
            m_feedback->showNotice(QStringLiteral("文件夹扫描失败: ") + *failure);
        }
        co_return;
    }
    if (!*alive)
        co_return;
    if (m_feedback)
        m_feedback->dismissLoading();
    // Both counts are of files, so a tree that holds nothing but subfolders is reported as empty.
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
