#include "preview/PlaybackSession.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <QDebug>

#include <cstdlib>

namespace zelvo {

namespace {

// Settings writes go on in the background; one that fails is said once on the debug output.
QCoro::Task<void> keepWriting(QCoro::Task<void> write) {
    try {
        co_await std::move(write);
    } catch (const SettingsError& error) {
        qWarning().noquote() << "⚠️ 播放设置保存失败: " + QString::fromUtf8(error.what());
    }
}

} // namespace

PlaybackSession::PlaybackSession(FileEntry entry, QString url, qint64 initialPositionMs,
                                 ProgressCallback onProgress, Options options, QObject* parent)
    : QObject(parent), m_entry(std::move(entry)), m_url(std::move(url)), m_initialPosition(initialPositionMs),
      m_onProgress(std::move(onProgress)), m_options(std::move(options)) {
    m_durationWait.setSingleShot(true);
    m_durationWait.setTimerType(Qt::PreciseTimer);
    m_durationWait.setInterval(m_options.durationWait);
    m_seekWait.setSingleShot(true);
    m_seekWait.setInterval(m_options.seekWait);
    connect(&m_seekWait, &QTimer::timeout, this, &PlaybackSession::positioned);
    connect(&m_durationWait, &QTimer::timeout, this, &PlaybackSession::position);
    m_saveTimer.setInterval(m_options.saveInterval);
    connect(&m_saveTimer, &QTimer::timeout, this, &PlaybackSession::saveProgress);
}

PlaybackSession::~PlaybackSession() {
    close();
}

QCoro::Task<void> PlaybackSession::prepare() {
    QPointer<PlaybackSession> self(this);
    SettingsStore* store = nullptr;
    try {
        store = co_await SettingsStore::open();
    } catch (const SettingsError& error) {
        // Without the store there is no volume or position to start from: the page says it failed.
        qWarning().noquote() << "❌ 读取播放设置失败: " + QString::fromUtf8(error.what());
    }
    if (!self || m_closed)
        co_return;
    if (!store) {
        fail(QString::fromUtf8(kLoadFailed));
        co_return;
    }
    m_store = store;
    m_volume = store->value(settings::kVideoVolume);
    m_savedPosition = store->value(settings::kProgress(m_entry.id));

    MpvPlayer::Options playerOptions = m_options.player;
    playerOptions.volume = m_volume;
    try {
        m_player = std::make_unique<MpvPlayer>(playerOptions);
    } catch (const PlayerError& error) {
        qWarning().noquote() << "❌ 播放器创建失败: " + QString::fromUtf8(error.what());
        fail(QString::fromUtf8(kLoadFailed));
        co_return;
    }
    connect(m_player.get(), &MpvPlayer::durationChanged, this, &PlaybackSession::onDuration);
    connect(m_player.get(), &MpvPlayer::seekFailed, this, [this] {
        if (m_seeking) {
            qWarning().noquote() << "❌ 媒体定位失败";
            fail(QString::fromUtf8(kLoadFailed));
        }
    });
    // The seek has landed once the engine reports a position near the target (or the end); the
    // restart of the first start, which may still be on its way when the seek is sent, does not.
    const auto landed = [this] {
        if (m_seeking && (m_player->isCompleted() || std::llabs(m_player->position() - m_seekTarget) < 2000))
            positioned();
    };
    connect(m_player.get(), &MpvPlayer::playbackRestarted, this, landed);
    connect(m_player.get(), &MpvPlayer::positionChanged, this, landed);
    connect(m_player.get(), &MpvPlayer::completedChanged, this, landed);
    connect(m_player.get(), &MpvPlayer::errorOccurred, this, [this](const QString& text) {
        if (m_closed)
            return;
        // An open that fails ends the start at once: the media will never come, so waiting for
        // its duration would only hold the spinner.
        if (m_opening)
            fail(QString::fromUtf8(kLoadFailed));
        else
            fail(QString::fromUtf8(kPlaybackError) + text);
    });
    connect(m_player.get(), &MpvPlayer::volumeChanged, this, [this](double volume) {
        if (m_closed || !m_store)
            return;
        m_volume = volume;
        keepWriting(m_store->set(settings::kVideoVolume, volume));
    });
}

void PlaybackSession::play() {
    if (m_closed || m_loadFailed || !m_player)
        return;
    try {
        m_opening = true;
        m_player->open(m_url);
        m_player->setVolume(m_volume);
    } catch (const PlayerError& error) {
        qWarning().noquote() << "❌ 媒体打开失败: " + QString::fromUtf8(error.what());
        fail(QString::fromUtf8(kLoadFailed));
        return;
    }
    if (m_player->duration() > 0)
        position();
    else
        m_durationWait.start();
}

void PlaybackSession::onDuration(qint64 ms) {
    if (m_opening && ms > 0 && m_durationWait.isActive()) {
        m_durationWait.stop();
        position();
    }
}

void PlaybackSession::position() {
    if (m_closed || !m_opening || !m_player)
        return;
    m_opening = false;
    const qint64 target = m_savedPosition >= 1 ? m_savedPosition : m_initialPosition;
    if (target <= 0) {
        positioned();
        return;
    }
    try {
        // The page's own stored position wins over the launcher's.
        m_seeking = true;
        m_seekTarget = target;
        m_player->seek(target);
    } catch (const PlayerError& error) {
        m_seeking = false;
        qWarning().noquote() << "❌ 媒体定位失败: " + QString::fromUtf8(error.what());
        fail(QString::fromUtf8(kLoadFailed));
        return;
    }
    // Loaded once the seek has landed: a position read or saved before would still be the start.
    m_seekWait.start();
}

void PlaybackSession::positioned() {
    if (m_closed || m_loadFailed || m_loaded)
        return;
    m_seeking = false;
    m_seekWait.stop();
    m_saveTimer.start();
    m_loaded = true;
    emit stateChanged();
}

void PlaybackSession::fail(const QString& notice) {
    if (m_closed)
        return;
    m_opening = false;
    m_seeking = false;
    m_durationWait.stop();
    m_seekWait.stop();
    m_loadFailed = true;
    emit noticeRequested(notice);
    emit stateChanged();
}

qint64 PlaybackSession::currentPosition() const {
    return m_player->isCompleted() ? 0 : m_player->position();
}

void PlaybackSession::storePosition(qint64 ms) {
    if (m_store)
        keepWriting(m_store->set(settings::kProgress(m_entry.id), ms));
}

void PlaybackSession::saveProgress() {
    if (m_closed || !m_player || !m_player->isLoaded())
        return;
    const qint64 ms = currentPosition();
    if (m_onProgress)
        m_onProgress(ms);
    storePosition(ms);
}

void PlaybackSession::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_saveTimer.stop();
    m_durationWait.stop();
    m_seekWait.stop();
    // Only a media that was positioned has a position worth keeping: one closed while still
    // opening would store its start and lose the place the user had reached before.
    if (m_player && m_loaded && m_player->isLoaded())
        storePosition(currentPosition());
    // Deleted from the event loop: close() may run inside one of the player's own signals.
    if (m_player)
        m_player.release()->deleteLater();
}

} // namespace zelvo

#include "moc_PlaybackSession.cpp"
