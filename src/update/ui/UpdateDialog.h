#pragma once

#include "update/InstallerDownload.h"
#include "update/ui/UpdateOptions.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zelvo {

// "应用更新": fetches the installer into the update folder, checks its MD5 against the release
// manifest's digest, starts it and ends the client. Drawn over the whole window like the other
// overlay dialogs and modal to it; a click outside the card does nothing, and until it has failed
// it has no buttons and cannot be closed (Escape too is ignored). When it fails it offers "取消"
// (close) and "跳转到官网" (the download centre; the dialog stays). UI thread only.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    enum class State { Preparing, Downloading, Launching, Failed };
    Q_ENUM(State)

    static inline const QString kPreparingText = QStringLiteral("准备下载...");
    static inline const QString kLaunchingText = QStringLiteral("下载完成，将启动安装程序...");
    static inline const QString kDownloadFailedText = QStringLiteral("更新失败,请在官网下载最新版本！");
    static inline const QString kLaunchFailedText = QStringLiteral("运行安装程序失败，请在官网下载安装");

    // `digest` is the manifest's upper-cased digest. Shown at once; start() begins the work.
    UpdateDialog(QWidget* window, const QUrl& installerUrl, const QString& fileName, const QString& digest,
                 UpdateOptions options);
    ~UpdateDialog() override;

    // A cached installer with the right digest is started at once; otherwise it is downloaded.
    void start();

    State state() const { return m_state; }
    QString statusText() const { return m_statusText; }
    double downloadProgress() const { return m_progress; }
    bool hasFailed() const { return m_state == State::Failed; }
    // Where the installer is kept and started from (known once start() has run).
    QString installerPath() const { return m_installerPath; }

    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* websiteButton() const { return m_website; }

    // A progress report of the download (0..1): "下载中... 50.0%" and the bar.
    void reportProgress(double fraction);

signals:
    void stateChanged(zelvo::UpdateDialog::State state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> run();
    QCoro::Task<> downloadEnded(InstallerDownload::Outcome outcome);
    void launch();
    void fail(const QString& text);
    void setState(State state, const QString& text);
    void refresh();
    void place();

    QUrl m_url;
    QString m_fileName;
    QString m_digest;
    UpdateOptions m_options;
    QString m_installerPath;
    State m_state = State::Preparing;
    QString m_statusText = kPreparingText;
    double m_progress = 0;
    bool m_started = false;
    QPointer<InstallerDownload> m_download;
    QPointer<QWidget> m_previousFocus;

    QWidget* m_card;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QPushButton* m_website;
};

} // namespace zelvo
