/*
 * Runs an update as a one-way sequence: reuse or download the installer, compare its MD5 with the
 * digest, launch it, then ask the client to exit. Both routes meet in launch(), and every failure
 * goes through fail(), the only way to the state that can be closed. State and text change
 * together in setState() or reportProgress(), and refresh() derives the widgets from them. The two
 * coroutines are started and not awaited, so after each wait they test a weak pointer before
 * touching the dialog.
 */
#include "update/ui/UpdateDialog.h"

#include "update/FileDigest.h"
#include "update/InstallerFolder.h"
#include "update/ui/DownloadCentre.h"
#include "widgets/AccessibleRows.h"
#include "widgets/DialogButtons.h"
#include "widgets/ModalInput.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace zelvo {

namespace {

// The bar's resolution, a tenth of a percent, matches the one decimal of the status text.
constexpr int kBarSteps = 1000;

} // namespace

// The window must not be null: its event filter is installed here. The digest is upper-cased again
// because the later comparisons are exact, so a lower-case one would reject a correct installer.
UpdateDialog::UpdateDialog(QWidget* window, const QUrl& installerUrl, const QString& fileName,
                           const QString& digest, UpdateOptions options)
    : QWidget(window), m_url(installerUrl), m_fileName(fileName), m_digest(digest.toUpper()),
      m_options(options.withDefaults()) {
    setObjectName(QStringLiteral("updateDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("应用更新"));
    setProperty(kAccessibleMenuRole, QStringLiteral("dialog"));

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("updateCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("QWidget#updateCard { background: white; border-radius: 12px; }"));
    m_card->setFixedWidth(380);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("应用更新"), m_card);
    title->setFont(theme::font(18, true));
    layout->addWidget(title);
    m_status = new QLabel(m_card);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setFont(theme::font(15));
    m_status->setWordWrap(true);
    // Keeps the label from interpreting a text as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setMinimumHeight(40);
    layout->addWidget(m_status);
    m_bar = new QProgressBar(m_card);
    m_bar->setAccessibleName(QStringLiteral("下载进度"));
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: #E3F2FD; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: #2196F3; border-radius: 3px; }"));
    layout->addWidget(m_bar);
    const DialogButtons buttons =
        makeDialogButtons(m_card, QStringLiteral("跳转到官网"), DialogButtonLook::Link);
    m_cancel = buttons.cancel;
    m_website = buttons.confirm;
    layout->addLayout(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_website, &QPushButton::clicked, this,
            [this] { DownloadCentre::open(m_options.website, m_options.openUrl); });

    refresh();
    // Taken before the dialog grabs the focus, so that the destructor can give it back. Held
    // weakly, as that widget may be gone by then.
    m_previousFocus = QApplication::focusWidget();
    window->installEventFilter(this);
    // Input goes to the widgets inside the window rather than to the window itself, so only a
    // filter on the application sees it all.
    qApp->installEventFilter(this);
    place();
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    // Comes last because an accessible interface may already have been created before the role
    // property was set; dropping it lets the next query see the "dialog" role.
    adoptAccessibility(this);
}

UpdateDialog::~UpdateDialog() {
    qApp->removeEventFilter(this);
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
}

// Later calls do nothing, so there is one run per dialog. The part of run() before its first wait
// executes inside this call, so a missing folder has already led to Failed when it returns.
void UpdateDialog::start() {
    if (m_started)
        return;
    m_started = true;
    run();
}

QCoro::Task<> UpdateDialog::run() {
    QPointer<UpdateDialog> self(this);
    const auto folder = InstallerFolder::ensure(m_options.installerFolder);
    if (!folder) {
        fail(kDownloadFailedText);
        co_return;
    }
    m_installerPath = QDir(*folder).filePath(m_fileName);

    // An installer fetched by an earlier attempt is used when its digest is right.
    const QFileInfo cached(m_installerPath);
    // isFile() is also true for a link to a file, hence the second test; a link is treated like a
    // missing installer and leads to a download.
    if (cached.isFile() && !cached.isSymLink()) {
        const auto md5 = co_await FileDigest::md5InWorker(m_installerPath);
        if (!self)
            co_return;
        if (md5 && *md5 == m_digest) {
            launch();
            co_return;
        }
    }

    // Passes the current text back, so "准备下载..." stays until the first progress report replaces
    // it.
    setState(State::Downloading, m_statusText);
    m_download = new InstallerDownload(this);
    connect(m_download, &InstallerDownload::progress, this, &UpdateDialog::reportProgress);
    connect(m_download, &InstallerDownload::finished, this,
            [this](InstallerDownload::Outcome outcome) { downloadEnded(outcome); });
    m_download->start(m_url, m_installerPath);
}

QCoro::Task<> UpdateDialog::downloadEnded(InstallerDownload::Outcome outcome) {
    QPointer<UpdateDialog> self(this);
    // Read before the download object is released. deleteLater() is needed because this code runs
    // inside that object's own finished signal, and deleting it here would destroy the sender
    // during its emission.
    const QString why = m_download ? m_download->errorText() : QString();
    if (m_download)
        m_download->deleteLater();
    if (outcome == InstallerDownload::Outcome::NotFound) {
        qInfo().noquote() << "update: the installer is not on the release CDN:" << m_url.toDisplayString();
        fail(kDownloadFailedText);
        co_return;
    }
    if (outcome != InstallerDownload::Outcome::Complete) {
        qInfo().noquote() << "update: the installer download failed:" << why;
        fail(kDownloadFailedText);
        co_return;
    }
    const auto md5 = co_await FileDigest::md5InWorker(m_installerPath);
    if (!self)
        co_return;
    if (!md5 || *md5 != m_digest) {
        // Never left where the next attempt would take it for a fetched installer.
        qInfo().noquote() << "update: the installer's digest differs from the manifest's";
        QFile::remove(m_installerPath);
        fail(kDownloadFailedText);
        co_return;
    }
    launch();
}

// Reached only after a digest match. On success the state stays Launching, so the dialog cannot be
// closed while the client ends; on an error the client keeps running and the dialog turns to
// Failed.
void UpdateDialog::launch() {
    setState(State::Launching, kLaunchingText);
    const std::optional<QString> error = m_options.launch(m_installerPath);
    if (error) {
        qWarning().noquote() << QStringLiteral("启动失败: ") + *error;
        fail(kLaunchFailedText);
        return;
    }
    // The installer replaces the client's files: the client makes way for it.
    m_options.exitClient();
}

// Reports outside Downloading are dropped, so a late one cannot overwrite a failure or launch
// text. For example 0.1234 gives "下载中... 12.3%" and bar value 123, while 1.7 is clamped to 1 and
// shown as 100.0%.
void UpdateDialog::reportProgress(double fraction) {
    if (m_state != State::Downloading)
        return;
    m_progress = qBound(0.0, fraction, 1.0);
    m_statusText =
        QStringLiteral("下载中... ") + QString::number(m_progress * 100, 'f', 1) + QLatin1Char('%');
    refresh();
}

void UpdateDialog::fail(const QString& text) {
    setState(State::Failed, text);
}

// The signal is emitted last, when state, text and widgets already agree, and only if the state
// differs from the previous one. A new text alone changes the display without a signal.
void UpdateDialog::setState(State state, const QString& text) {
    const bool changed = state != m_state;
    m_state = state;
    m_statusText = text;
    refresh();
    if (changed)
        emit stateChanged(state);
}

void UpdateDialog::refresh() {
    // At exactly 0 and 1 the bar is hidden and the text centred; in between the text is
    // left-aligned above the bar.
    const bool showBar = m_state == State::Downloading && m_progress > 0 && m_progress < 1;
    m_status->setText(m_statusText);
    m_status->setAlignment(showBar ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    m_bar->setVisible(showBar);
    m_bar->setValue(qRound(m_progress * kBarSteps));
    m_cancel->setVisible(hasFailed());
    m_website->setVisible(hasFailed());
    setAccessibleDescription(m_statusText);
    // The buttons were hidden until now, so the focus is moved to one of them for keyboard users.
    // It is left alone if a button already has it.
    if (hasFailed() && !m_cancel->hasFocus() && !m_website->hasFocus())
        m_website->setFocus(Qt::OtherFocusReason);
    // The wrapped text may need a different height, so the card is measured and centred again.
    place();
}

void UpdateDialog::place() {
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

// The resize is only observed: returning false lets the window handle it too. Returning true for
// input below the overlay stops its delivery.
bool UpdateDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        return false;
    }
    // Modal to its window: input meant for the pages below is swallowed. Other windows are left alone.
    if (isInputBelowOverlay(this, watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

// An ignored close event leaves the widget open, and therefore WA_DeleteOnClose does not delete it
// either.
void UpdateDialog::closeEvent(QCloseEvent* event) {
    // Only a failed update can be left; the others end with the client or in failure.
    if (!hasFailed()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void UpdateDialog::keyPressEvent(QKeyEvent* event) {
    // Escape ends here in every state; the base class would pass it on to the parent widget.
    if (event->key() == Qt::Key_Escape) {
        if (hasFailed())
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpdateDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Dims the whole window behind the card with black at alpha 97 (0.38 * 255 = 96.9, rounded).
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.38 * 255)));
}

} // namespace zelvo

#include "moc_UpdateDialog.cpp"
