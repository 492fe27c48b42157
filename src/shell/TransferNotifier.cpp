/*
 * Turns what the two transfer managers report into a summed speed line and into desktop
 * notifications, both handed out through the callbacks of the sink. Downloads have their own
 * finished and failed signals, which are announced directly. Uploads only signal that something
 * changed, so their outcomes are found by comparing each record's status with the one last seen.
 * The speed line is never adjusted in steps: updateStatusLine sums it afresh from the managers'
 * current records.
 */
#include "shell/TransferNotifier.h"

#include "files/FileEntry.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/upload/UploadManager.h"

namespace zelvo {

TransferNotifier::TransferNotifier(Sink sink, QObject* parent) : QObject(parent), m_sink(std::move(sink)) {}

// The counts decide which parts appear, not the speeds: one download at speed 0 and no uploads
// still gives a download part, and no separator.
QString TransferNotifier::statusLine(double downloadBytesPerSecond, double uploadBytesPerSecond,
                                     int downloads, int uploads) {
    if (downloads == 0 && uploads == 0)
        return {};
    QStringList parts;
    if (downloads > 0)
        parts << QStringLiteral("下载 %1").arg(formatRate(downloadBytesPerSecond));
    if (uploads > 0)
        parts << QStringLiteral("上传 %1").arg(formatRate(uploadBytesPerSecond));
    return parts.join(QStringLiteral(" · "));
}

void TransferNotifier::watchDownloads(const std::shared_ptr<DownloadManager>& downloads) {
    if (!downloads)
        return;
    // Held weakly, so that watching does not keep the manager alive; updateStatusLine locks it for
    // each sum and counts nothing once it is gone.
    m_downloads = downloads;
    DownloadManager* manager = downloads.get();
    connect(manager, &DownloadManager::activeTasksChanged, this, &TransferNotifier::updateStatusLine);
    connect(manager, &DownloadManager::taskFinished, this,
            [this](const DownloadRecord& record) { announce(QStringLiteral("下载完成"), record.file.name); });
    connect(manager, &DownloadManager::taskFailed, this,
            [this](const DownloadRecord& record) { announce(QStringLiteral("下载失败"), record.file.name); });
    updateStatusLine();
}

void TransferNotifier::watchUploads(const std::shared_ptr<UploadManager>& uploads) {
    if (!uploads)
        return;
    m_uploads = uploads;
    // Noted before the signal is connected, so that an upload already complete is not announced at
    // the first change. The shown flag is ignored here: records of other accounts need a starting
    // status too.
    uploads->forEachRecord(
        [this](const UploadRecord& record, bool) { m_uploadStatus.insert(record.id, int(record.status)); });
    connect(uploads.get(), &UploadManager::changed, this, &TransferNotifier::onUploadsChanged);
    updateStatusLine();
}

void TransferNotifier::onUploadsChanged() {
    const auto uploads = m_uploads.lock();
    if (!uploads)
        return;
    // Runs on every change of every record: the records are read in place, never copied.
    uploads->forEachRecord([this](const UploadRecord& record, bool shown) {
        const int now = int(record.status);
        const auto seen = m_uploadStatus.find(record.id);
        if (seen == m_uploadStatus.end()) {
            m_uploadStatus.insert(record.id, now); // first sight: a load or a new record, not news
            return;
        }
        // Speed and progress changes end here. A new status is stored before the shown test, so a
        // change made while the record was not shown is not announced later. Going from Running to
        // Complete is announced once: the next change finds Complete already stored.
        if (*seen == now)
            return;
        *seen = now;
        // Another account's upload is news only to that account, in its own list.
        if (!shown)
            return;
        if (record.status == UploadStatus::Complete)
            announce(QStringLiteral("上传完成"), record.fileName);
        else if (record.status == UploadStatus::Failed)
            announce(QStringLiteral("上传失败"), record.fileName);
    });
    updateStatusLine();
}

void TransferNotifier::announce(const QString& title, const QString& name) {
    // Without a windowHidden callback nothing is announced, as the window cannot be known to be
    // hidden.
    if (m_sink.notify && m_sink.windowHidden && m_sink.windowHidden())
        m_sink.notify(title, name);
}

void TransferNotifier::updateStatusLine() {
    double downSpeed = 0;
    double upSpeed = 0;
    int downloads = 0;
    int uploads = 0;
    if (const auto manager = m_downloads.lock()) {
        for (const DownloadRecord& record : manager->activeTasks()) {
            if (record.status == DownloadStatus::downloading) {
                ++downloads;
                downSpeed += record.speed;
            }
        }
    }
    if (const auto manager = m_uploads.lock()) {
        manager->forEachRecord([&](const UploadRecord& record, bool shown) {
            // Counts only what the current account is shown, so another account's running upload
            // adds neither to the number nor to the speed.
            if (shown && record.status == UploadStatus::Running) {
                ++uploads;
                upSpeed += double(record.speed);
            }
        });
    }
    if (m_sink.setStatusLine)
        m_sink.setStatusLine(statusLine(downSpeed, upSpeed, downloads, uploads));
}

} // namespace zelvo

#include "moc_TransferNotifier.cpp"
