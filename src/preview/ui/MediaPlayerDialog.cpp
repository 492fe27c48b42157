/*
 * Builds and runs a modal player page around a PlaybackSession, from loading to teardown. open()
 * lays the page over its parent and runs start(), which waits for the session, binds the player to
 * the controls and the view, and starts playback once the view has reported on its render context
 * or a timeout passes. Session state changes lead to showState(), which picks the visible widgets,
 * and player changes to updateAwake(). Teardown detaches the view before the session closes, and
 * m_dismissed keeps late callbacks from acting on a page already taken down.
 */
#include "preview/ui/MediaPlayerDialog.h"

#include "preview/ui/CloseButton.h"
#include "preview/ui/MpvVideoView.h"
#include "preview/ui/PlayerControls.h"
#include "preview/ui/ScreenAwake.h"
#include "widgets/AccessibleRows.h"
#include "widgets/CircularProgress.h"
#include "widgets/ModalInput.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// How long the page waits for the video view's GL set-up before it plays without a picture.
constexpr int kViewReadyWaitMs = 3000;

// The file name on one line, cut with an ellipsis to the space it has.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        // The full name is kept apart from the label's own text, which may already be cut; eliding
        // that again could not bring letters back when the label grows.
        m_full = text;
        setToolTip(text);
        setAccessibleName(text);
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

} // namespace

MediaPlayerDialog::MediaPlayerDialog(QWidget* window, Kind kind, FileEntry entry, QString url,
                                     qint64 initialPositionMs, PlaybackSession::ProgressCallback onProgress,
                                     PlaybackSession::Options options)
    : QWidget(window), m_kind(kind) {
    setObjectName(QStringLiteral("mediaPlayerDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // Copied before entry is moved into the session, since the title, the audio cover and the
    // accessible name still need it.
    const QString name = entry.name;
    m_session = new PlaybackSession(std::move(entry), std::move(url), initialPositionMs,
                                    std::move(onProgress), std::move(options), this);

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("playerBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("QWidget#playerBox { background: black; }"));
    auto* column = new QVBoxLayout(m_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleBar = new QWidget(m_box);
    m_titleBar->setObjectName(QStringLiteral("playerTitle"));
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QStringLiteral("QWidget#playerTitle { background: rgba(0, 0, 0, 138); }"));
    m_titleBar->setFixedHeight(kTitleBarHeight);
    auto* titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(16, 0, 8, 0);
    auto* title = new ElidedLabel(m_titleBar);
    title->setFont(theme::font(16));
    title->setStyleSheet(QStringLiteral("color: white;"));
    // A file name that looks like markup is shown literally.
    title->setTextFormat(Qt::PlainText);
    title->setMinimumWidth(0);
    // With the Ignored policy and no minimum width a long name cannot widen the title bar, and the
    // text set by refresh() does not feed back into the width it was cut for.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setFullText(name);
    m_close = new CloseButton(Qt::white, m_titleBar);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(m_close);
    column->addWidget(m_titleBar);

    m_content = new QWidget(m_box);
    auto* stack = new QGridLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_view = new MpvVideoView(m_content);
    // Presses and double-clicks on the video are handled in eventFilter().
    m_view->installEventFilter(this);
    m_spinner = new CircularProgress(m_content);
    m_failed = new QLabel(QString::fromUtf8(PlaybackSession::kLoadFailed), m_content);
    m_failed->setStyleSheet(QStringLiteral("color: white; background: black;"));
    m_failed->setFont(theme::font(16));
    m_failed->setAlignment(Qt::AlignCenter);
    m_controls = new PlayerControls(m_content);
    // The view, the audio cover and the failure text share one cell with the spinner; showState()
    // decides which of them is seen. The controls have their own row, which does not stretch.
    stack->addWidget(m_view, 0, 0);
    if (kind == Kind::Audio) {
        // Sound has no picture: the page shows what plays.
        m_audioCover = new QLabel(QStringLiteral("♪\n") + name, m_content);
        m_audioCover->setTextFormat(Qt::PlainText);
        m_audioCover->setAlignment(Qt::AlignCenter);
        m_audioCover->setWordWrap(true);
        m_audioCover->setFont(theme::font(20));
        m_audioCover->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 200); background: black;"));
        stack->addWidget(m_audioCover, 0, 0);
    }
    stack->addWidget(m_failed, 0, 0);
    stack->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    stack->addWidget(m_controls, 1, 0);
    stack->setRowStretch(0, 1);
    column->addWidget(m_content, 1);

    m_awake = new ScreenAwake(this);
    connect(m_close, &CloseButton::clicked, this, &MediaPlayerDialog::dismiss);
    connect(m_controls, &PlayerControls::fullScreenRequested, this, [this] { setFullScreen(!m_fullScreen); });
    connect(m_session, &PlaybackSession::stateChanged, this, &MediaPlayerDialog::showState);
    connect(m_session, &PlaybackSession::noticeRequested, this, [this](const QString& text) {
        if (!m_dismissed)
            OverlayLayer::showPageNotice(text);
    });

    setAccessibleName(name);
    setAccessibleDescription(kind == Kind::Video ? QStringLiteral("视频播放") : QStringLiteral("音频播放"));
    setProperty(kAccessibleMenuRole, QStringLiteral("dialog"));
    adoptAccessibility(this);
    // Comes last because it touches the finished widgets and m_awake.
    showState();
}

// Covers a page destroyed without dismiss(), for instance along with its parent. The view lets go
// of the player here, before the base class deletes the session and the view as children.
MediaPlayerDialog::~MediaPlayerDialog() {
    if (!m_dismissed) {
        m_dismissed = true;
        m_view->detach();
        m_session->close();
    }
}

void MediaPlayerDialog::open() {
    // The filters on the parent and its window serve resizing, minimising and hiding; the one on
    // the application sees input meant for widgets below the page.
    parentWidget()->installEventFilter(this);
    if (parentWidget()->window() != parentWidget())
        parentWidget()->window()->installEventFilter(this);
    qApp->installEventFilter(this);
    place();
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    QCoro::Task<void> starting = start();
    Q_UNUSED(starting); // ends on its own; every step checks that the page is still here
}

// Runs as a coroutine, so the page can be dismissed or deleted while prepare() is pending.
QCoro::Task<void> MediaPlayerDialog::start() {
    QPointer<MediaPlayerDialog> self(this);
    co_await m_session->prepare();
    // self is tested first: after a deletion even reading m_dismissed would touch freed memory. A
    // session that has no player leaves nothing to start.
    if (!self || m_dismissed || !m_session->player())
        co_return;
    MpvPlayer* player = m_session->player();
    m_controls->attach(player);
    m_view->attach(player);
    // The display stays awake while something plays, not while paused or stopped at the end.
    connect(player, &MpvPlayer::pausedChanged, this, &MediaPlayerDialog::updateAwake);
    connect(player, &MpvPlayer::completedChanged, this, &MediaPlayerDialog::updateAwake);
    connect(player, &MpvPlayer::loadedChanged, this, &MediaPlayerDialog::updateAwake);
    // attach() can create the context and emit ready() at once, before the connection below
    // exists, so the state is asked for first. It also counts as ready when creation failed.
    if (m_view->isReady()) {
        m_session->play();
        co_return;
    }
    // The video output needs the render context when the file opens: wait for the view's GL
    // set-up, but never for long (without GL the sound still plays).
    auto started = std::make_shared<bool>(false);
    const auto play = [this, started] {
        if (*started || m_dismissed)
            return;
        *started = true;
        m_session->play();
    };
    connect(m_view, &MpvVideoView::ready, this, play);
    QTimer::singleShot(kViewReadyWaitMs, this, play);
}

// Takes 80 % of the width and falls back to 80 % of the height if the box would be too tall. A
// 1000x1000 window gives 800x450 at (100, 275); in a 2000x800 window the height of 900 exceeds
// 640, so the box becomes 1138x640 at (431, 80).
QRect MediaPlayerDialog::boxFor(const QSize& window) {
    double width = 0.8 * window.width();
    double height = width * 9.0 / 16.0;
    if (height > 0.8 * window.height()) {
        height = 0.8 * window.height();
        width = height * 16.0 / 9.0;
    }
    const int w = qRound(width);
    const int h = qRound(height);
    return {(window.width() - w) / 2, (window.height() - h) / 2, w, h};
}

void MediaPlayerDialog::place() {
    // The page is resized first, because rect() and size() on the next line must already have the
    // new values.
    setGeometry(parentWidget()->rect());
    m_box->setGeometry(m_fullScreen ? rect() : boxFor(size()));
}

void MediaPlayerDialog::updateAwake() {
    const MpvPlayer* player = m_session->player();
    m_awake->setAwake(!m_dismissed && player && m_session->isLoaded() && player->isLoaded() &&
                      !player->isPaused() && !player->isCompleted());
}

void MediaPlayerDialog::showState() {
    updateAwake();
    const bool loaded = m_session->isLoaded();
    // Spinner, failure text and controls exclude one another: the spinner shows while the session
    // is neither loaded nor failed, and a failure wins over loaded.
    const bool failed = m_session->isLoadFailed();
    m_failed->setVisible(failed);
    m_spinner->setVisible(!failed && !loaded);
    m_controls->setVisible(loaded && !failed);
    if (m_audioCover)
        m_audioCover->setVisible(loaded && !failed);
    // Full screen hides the title bar only during working playback, so the close button stays
    // within reach while loading and after a failure.
    m_titleBar->setVisible(!(m_fullScreen && loaded && !failed));
}

void MediaPlayerDialog::setFullScreen(bool on) {
    if (on == m_fullScreen || m_dismissed)
        return;
    QWidget* window = parentWidget()->window();
    if (on) {
        // Remembered so that a maximised window comes back maximised after full screen.
        m_windowStateBefore = window->windowState();
        window->setWindowState((m_windowStateBefore & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    } else {
        window->setWindowState(m_windowStateBefore & ~Qt::WindowFullScreen);
    }
    m_fullScreen = on;
    m_controls->setFullScreen(on);
    // Laid out again with the new flag, since a resize handled during setWindowState() would still
    // have used the old one.
    place();
    showState();
}

// Runs once; later calls return at the first check. The close button, Escape and a click outside
// the audio box all end here.
void MediaPlayerDialog::dismiss() {
    if (m_dismissed)
        return;
    // Must precede m_dismissed, because setFullScreen() does nothing on a dismissed page and the
    // window would stay full screen.
    setFullScreen(false);
    m_dismissed = true;
    m_awake->setAwake(false);
    // The render context goes before the player it draws.
    m_view->detach();
    m_session->close();
    qApp->removeEventFilter(this);
    emit closed();
    // WA_DeleteOnClose schedules the deletion of the page here, so closed() is emitted while the
    // page is still whole.
    close();
}

void MediaPlayerDialog::seekBy(qint64 deltaMs) {
    MpvPlayer* player = m_session->player();
    if (!player || !m_session->isLoaded())
        return;
    const qint64 duration = player->duration();
    // Keeps the target within the media: Left at 3000 ms goes to 0, and Right at 58000 ms of 60000
    // ms stops at 60000. A duration of 0 sets no upper limit.
    qint64 target = std::max<qint64>(0, player->position() + deltaMs);
    if (duration > 0)
        target = std::min(target, duration);
    try {
        player->seek(target);
    } catch (const PlayerError&) {
        // nothing to seek in (the media closed meanwhile)
    }
}

// Also called directly by eventFilter() for keys aimed at widgets below the page. Handled keys
// return without ignoring the event, so it does not travel on to the parent.
void MediaPlayerDialog::keyPressEvent(QKeyEvent* event) {
    MpvPlayer* player = m_session->player();
    const bool playing = player && m_session->isLoaded();
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_fullScreen)
            setFullScreen(false);
        else
            dismiss();
        return;
    case Qt::Key_Space:
        if (playing)
            player->togglePaused();
        return;
    case Qt::Key_Left:
        seekBy(-kSeekStepMs);
        return;
    case Qt::Key_Right:
        seekBy(kSeekStepMs);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (player)
            player->setVolume(player->volume() + (event->key() == Qt::Key_Up ? kVolumeStep : -kVolumeStep));
        return;
    case Qt::Key_F:
        setFullScreen(!m_fullScreen);
        return;
    default:
        // Every other key stays with the page: nothing below a modal page may take it.
        event->accept();
    }
}

void MediaPlayerDialog::mousePressEvent(QMouseEvent* event) {
    // A click on the dimmed window around the box: the audio page goes, the video page stays.
    if (!m_box->geometry().contains(event->position().toPoint()) && m_kind == Kind::Audio) {
        dismiss();
        return;
    }
    // Clicks that the child widgets leave unhandled bring the keyboard back to the page, and
    // accepting them keeps them from the window below.
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// Sees the events of the whole application while the page is open, so each branch checks the
// watched object or the overlay test before it acts.
bool MediaPlayerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The window minimised or hidden (to the tray): playback pauses until the user plays again.
    if (watched == parentWidget()->window() && !m_dismissed &&
        ((event->type() == QEvent::WindowStateChange && parentWidget()->window()->isMinimized()) ||
         event->type() == QEvent::Hide)) {
        if (MpvPlayer* player = m_session->player(); player && m_session->isLoaded())
            player->setPaused(true);
    }
    if (watched == m_view && event->type() == QEvent::MouseButtonDblClick) {
        setFullScreen(!m_fullScreen);
        // The application filter runs before the one on the view; returning true ends delivery
        // there, so one double-click toggles full screen once.
        return true;
    }
    if (watched == m_view && event->type() == QEvent::MouseButtonPress) {
        setFocus(Qt::MouseFocusReason);
        // Only the focus is taken; the press still reaches the view.
        return false;
    }
    if (!m_dismissed && isInputBelowOverlay(this, watched, event)) {
        // Keys typed while the focus sits below the page still belong to it.
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
        // Other input below the page is swallowed, which is what makes the page modal.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MediaPlayerDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Half-transparent black dims the window around the box; in full screen the backdrop is
    // opaque.
    painter.fillRect(rect(), QColor(0, 0, 0, m_fullScreen ? 255 : 128));
}

} // namespace zelvo

#include "moc_MediaPlayerDialog.cpp"
