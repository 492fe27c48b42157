#pragma once

#include "preview/PlaybackSession.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace zelvo {

class CircularProgress;
class CloseButton;
class MpvVideoView;
class PlayerControls;
class ScreenAwake;

// The player page: a modal box of 16:9 over the window (80 % of its width, or of its height when
// that is the tighter one) on a dimmed window, with a title bar, the video and its controls. It
// shows a PlaybackSession. Keys: Space play/pause, Left/Right seek 5 s, Up/Down volume, F or a
// double-click full screen, Escape leaves full screen, then closes. The video page closes only
// with its close button; the audio page also on a click outside the box.
class MediaPlayerDialog : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Video, Audio };

    static constexpr int kTitleBarHeight = 48;
    static constexpr qint64 kSeekStepMs = 5000;
    static constexpr double kVolumeStep = 5.0;

    MediaPlayerDialog(QWidget* window, Kind kind, FileEntry entry, QString url, qint64 initialPositionMs,
                      PlaybackSession::ProgressCallback onProgress,
                      PlaybackSession::Options options = PlaybackSession::Options{});
    ~MediaPlayerDialog() override;

    // Shows the page and starts playback.
    void open();

    Kind kind() const { return m_kind; }
    PlaybackSession* session() const { return m_session; }
    MpvVideoView* videoView() const { return m_view; }
    PlayerControls* controls() const { return m_controls; }
    CloseButton* closeButton() const { return m_close; }
    QWidget* box() const { return m_box; }
    QWidget* titleBar() const { return m_titleBar; }
    QLabel* failedLabel() const { return m_failed; }
    bool isFullScreen() const { return m_fullScreen; }

    // The box for a window of the given size.
    static QRect boxFor(const QSize& window);

    void setFullScreen(bool on);
    // Takes the page down: stops playback (the session stores its position) and closes.
    void dismiss();

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> start();
    void place();
    void showState();
    void seekBy(qint64 deltaMs);
    void updateAwake();

    Kind m_kind;
    PlaybackSession* m_session;
    QWidget* m_box;
    QWidget* m_titleBar;
    CloseButton* m_close;
    QWidget* m_content;
    MpvVideoView* m_view;
    PlayerControls* m_controls;
    CircularProgress* m_spinner;
    QLabel* m_failed;
    QLabel* m_audioCover = nullptr;
    ScreenAwake* m_awake;
    bool m_fullScreen = false;
    bool m_dismissed = false;
    Qt::WindowStates m_windowStateBefore;
};

} // namespace zelvo
