#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace zelvo {

class MpvPlayer;

// The bar under the video: play/pause, the seek bar with the time, the volume and full screen.
// It follows the player's reports and sends the user's changes to it; it takes no keyboard
// focus, so that the page's keys work whatever was clicked last.
class PlayerControls : public QWidget {
    Q_OBJECT
public:
    explicit PlayerControls(QWidget* parent = nullptr);

    void attach(MpvPlayer* player);
    void setFullScreen(bool on);

    QToolButton* playButton() const { return m_play; }
    QSlider* seekBar() const { return m_seek; }
    QLabel* timeLabel() const { return m_time; }
    QSlider* volumeBar() const { return m_volume; }
    QToolButton* fullScreenButton() const { return m_fullScreen; }

    // "mm:ss", or "h:mm:ss" from an hour on.
    static QString formatTime(qint64 ms);

signals:
    void fullScreenRequested();

private:
    void showPaused(bool paused);
    void showPosition(qint64 position, qint64 duration);

    MpvPlayer* m_player = nullptr;
    QToolButton* m_play;
    QSlider* m_seek;
    QLabel* m_time;
    QSlider* m_volume;
    QToolButton* m_fullScreen;
    qint64 m_duration = 0;
    bool m_dragging = false;
};

} // namespace zelvo
