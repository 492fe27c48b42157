#pragma once

#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace zelvo {

// Downloads the installer into a file, reporting progress and how it ended. The bytes go to a
// temporary file next to the target (QSaveFile: unnamed where the file system allows) that takes
// the target's name only when the whole answer arrived and was written, so a download cut off or
// a full disk never leaves a file that looks complete.
// UI thread; progress and the end are reported by signals on it.
class InstallerDownload : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Complete, Failed, NotFound };
    Q_ENUM(Outcome)

    // No byte for this long ends the download as failed.
    static constexpr std::chrono::seconds kIdleTimeout{30};
    // However it trickles, a download that takes this long has failed.
    static constexpr std::chrono::minutes kDeadline{30};

    explicit InstallerDownload(QObject* parent = nullptr);
    ~InstallerDownload() override;

    // Starts once; `finished` follows, also when the target cannot be written at all.
    void start(const QUrl& url, const QString& targetPath);
    // Why it failed, for the log.
    QString errorText() const { return m_error; }

signals:
    void progress(double fraction); // 0..1, when the answer announced its length
    void finished(zelvo::InstallerDownload::Outcome outcome);

private:
    void take();
    void end();
    void fail(const QString& why);

    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QTimer m_deadline;
    QString m_error;
    qint64 m_written = 0;
    bool m_writeFailed = false;
    bool m_done = false;
};

} // namespace zelvo
