#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace zelvo {

class DownloadManager;
class UploadManager;
struct DownloadRecord;

// Tells the desktop about the transfers: their speeds in the tray's tool-tip, and a notification
// when one finishes or fails while the window is hidden (a user looking at the window sees the
// lists and the notices instead). Only what happened during this run is announced: records loaded
// from an earlier run are not news.
class TransferNotifier : public QObject {
    Q_OBJECT
public:
    struct Sink {
        std::function<void(const QString& line)> setStatusLine;
        std::function<void(const QString& title, const QString& message)> notify;
        std::function<bool()> windowHidden;
    };

    explicit TransferNotifier(Sink sink, QObject* parent = nullptr);

    void watchDownloads(const std::shared_ptr<DownloadManager>& downloads);
    void watchUploads(const std::shared_ptr<UploadManager>& uploads);

    // The tool-tip's line for these totals; empty when nothing moves.
    static QString statusLine(double downloadBytesPerSecond, double uploadBytesPerSecond, int downloads,
                              int uploads);

private:
    void updateStatusLine();
    void announce(const QString& title, const QString& name);
    void onUploadsChanged();

    Sink m_sink;
    std::weak_ptr<DownloadManager> m_downloads;
    std::weak_ptr<UploadManager> m_uploads;
    // The last status seen of every upload record, to tell a change of this run from a load.
    QHash<QString, int> m_uploadStatus;
};

} // namespace zelvo
