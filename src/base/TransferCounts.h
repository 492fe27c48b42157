#pragma once

#include <QObject>

namespace zelvo {

// The number of running transfers, as the upload and download managers publish them, read by
// the main frame's badges. Running uploads are records that are running, enqueued, paused or
// failed; running downloads are the entries of the download manager's active list. Both stay 0
// until a manager publishes. Process-wide, UI thread only.
class TransferCounts : public QObject {
    Q_OBJECT
public:
    static TransferCounts& instance();

    int runningUploads() const { return m_uploads; }
    int runningDownloads() const { return m_downloads; }
    int total() const { return m_uploads + m_downloads; }

    // Negative counts are taken as 0. Emits changed() only when a value really changes.
    void setRunningUploads(int count);
    void setRunningDownloads(int count);

signals:
    void changed();

private:
    TransferCounts() = default;

    int m_uploads = 0;
    int m_downloads = 0;
};

} // namespace zelvo
