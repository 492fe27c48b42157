/*
 * Shows a player's state in a row of controls and sends the user's input back to it. attach()
 * wires the player's signals to the widgets, while the constructor wires the widgets to m_player
 * and does nothing when no player is set. The seek bar counts in milliseconds. Signal blockers and
 * m_dragging keep reports from the player and input from the user from disturbing each other.
 */
#include "preview/ui/PlayerControls.h"

#include "preview/MpvPlayer.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace zelvo {

namespace {

QToolButton* makeButton(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    // Without focus the buttons, like the sliders below, leave Space and the arrow keys to the
    // page that holds the controls.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { color: white; border: none; font-size: 14px; padding: 4px; }"));
    return button;
}

QSlider* makeSlider(QWidget* parent, const QString& name) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setAccessibleName(name);
    slider->setToolTip(name);
    return slider;
}

} // namespace

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playerControls"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#playerControls { background: rgba(0, 0, 0, 160); }"
                                 "QLabel { color: white; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    m_play = makeButton(this, QStringLiteral("播放"));
    m_play->setIcon(icons::icon(QStringLiteral("play"), Qt::white));
    m_seek = makeSlider(this, QStringLiteral("播放进度"));
    // Stays empty until the player reports a duration.
    m_seek->setRange(0, 0);
    m_time = new QLabel(QStringLiteral("00:00 / 00:00"), this);
    m_time->setAccessibleName(QStringLiteral("播放时间"));
    m_volume = makeSlider(this, QStringLiteral("音量"));
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(90);
    m_fullScreen = makeButton(this, QStringLiteral("全屏"));
    m_fullScreen->setText(QStringLiteral("全屏"));
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    auto* volumeLabel = new QLabel(QStringLiteral("音量"), this);
    row->addWidget(volumeLabel);
    row->addWidget(m_volume);
    row->addWidget(m_fullScreen);

    connect(m_fullScreen, &QToolButton::clicked, this, &PlayerControls::fullScreenRequested);
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->togglePaused();
    });
    // While the handle is held, showPosition() leaves the bar alone; otherwise each position
    // report would pull it from under the pointer.
    connect(m_seek, &QSlider::sliderPressed, this, [this] { m_dragging = true; });
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        // Cleared before the player check, so the bar does not stay frozen if the player went away
        // during the drag.
        m_dragging = false;
        if (!m_player)
            return;
        try {
            m_player->seek(m_seek->value());
        } catch (const PlayerError&) {
            // nothing open to seek in: the bar goes back with the next position report
        }
    });
    connect(m_seek, &QSlider::actionTriggered, this, [this](int action) {
        // Clicks and pages on the bar (not drags) seek at once.
        if (action == QAbstractSlider::SliderMove || !m_player)
            return;
        try {
            // Qt emits actionTriggered before value() changes, so the new place is read from
            // sliderPosition().
            m_player->seek(m_seek->sliderPosition());
        } catch (const PlayerError&) {
        }
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        // Compares whole steps, so a player volume of 55.4 is not overwritten with 55 when the
        // slider already stands there.
        if (m_player && std::lround(m_player->volume()) != value)
            m_player->setVolume(value);
    });
}

void PlayerControls::attach(MpvPlayer* player) {
    m_player = player;
    if (!player)
        return;
    connect(player, &MpvPlayer::pausedChanged, this, &PlayerControls::showPaused);
    connect(player, &MpvPlayer::durationChanged, this, [this](qint64 ms) {
        m_duration = ms;
        // The slider works with int, so durations are capped at INT_MAX milliseconds, almost 25
        // days.
        m_seek->setRange(0, int(std::min<qint64>(ms, INT_MAX)));
        showPosition(m_player ? m_player->position() : 0, ms);
    });
    connect(player, &MpvPlayer::positionChanged, this, [this](qint64 ms) { showPosition(ms, m_duration); });
    connect(player, &MpvPlayer::volumeChanged, this, [this](double volume) {
        // Keeps a report from returning as a command: a volume of 105 would be clamped to 100 by
        // the slider and then sent to the player.
        const QSignalBlocker quiet(m_volume);
        m_volume->setValue(int(std::lround(volume)));
    });
    // The signals tell only of later changes, so the current volume and pause state are read once
    // here.
    const QSignalBlocker quiet(m_volume);
    m_volume->setValue(int(std::lround(player->volume())));
    showPaused(player->isPaused());
}

void PlayerControls::setFullScreen(bool on) {
    const QString name = on ? QStringLiteral("退出全屏") : QStringLiteral("全屏");
    m_fullScreen->setAccessibleName(name);
    m_fullScreen->setToolTip(name);
    m_fullScreen->setText(name);
}

void PlayerControls::showPaused(bool paused) {
    // Name and icon stand for what a click will do, not for the current state: a paused player
    // shows play.
    const QString name = paused ? QStringLiteral("播放") : QStringLiteral("暂停");
    m_play->setAccessibleName(name);
    m_play->setToolTip(name);
    m_play->setIcon(icons::icon(paused ? QStringLiteral("play") : QStringLiteral("pause"), Qt::white));
}

void PlayerControls::showPosition(qint64 position, qint64 duration) {
    if (!m_dragging) {
        const QSignalBlocker quiet(m_seek);
        m_seek->setValue(int(std::min<qint64>(position, INT_MAX)));
    }
    // The time keeps following playback during a drag, unlike the bar.
    m_time->setText(formatTime(position) + QStringLiteral(" / ") + formatTime(duration));
}

// Cuts to whole seconds, treats negative input as 0 and shows hours only when there are some:
// 59999 gives "00:59" and 3725000 gives "1:02:05".
QString PlayerControls::formatTime(qint64 ms) {
    const qint64 total = std::max<qint64>(0, ms) / 1000;
    const qint64 hours = total / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
                                       .arg(total % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:").arg(hours) + minutesSeconds : minutesSeconds;
}

} // namespace zelvo

#include "moc_PlayerControls.cpp"
