#include "preview/MpvPlayer.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

#include <mpv/client.h>

#include <cmath>
#include <cstdlib>

namespace zelvo {

namespace {

constexpr qint64 kSeekSlackMs = 1500;
constexpr qint64 kSeekSettleMs = 3000;

enum Observed : quint64 { kDuration = 1, kPosition, kPause, kVolume, kEof, kSeekReply, kOpenReply };

void setOption(mpv_handle* handle, const char* name, const QByteArray& value) {
    const int rc = mpv_set_option_string(handle, name, value.constData());
    if (rc < 0)
        throw PlayerError(std::string("mpv option ") + name + ": " + mpv_error_string(rc));
}

// What a user is told of an engine error; the engine's own words stay in brackets for a report.
QString describe(int error) {
    switch (error) {
    case MPV_ERROR_LOADING_FAILED:
        return QStringLiteral("无法打开媒体地址");
    case MPV_ERROR_UNKNOWN_FORMAT:
        return QStringLiteral("文件不是可播放的音视频");
    case MPV_ERROR_NOTHING_TO_PLAY:
        return QStringLiteral("文件中没有可播放的音视频");
    case MPV_ERROR_AO_INIT_FAILED:
        return QStringLiteral("无法打开音频输出");
    case MPV_ERROR_VO_INIT_FAILED:
        return QStringLiteral("无法打开视频输出");
    default:
        return QStringLiteral("播放器出错 (%1)").arg(QString::fromUtf8(mpv_error_string(error)));
    }
}

qint64 toMs(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds * 1000.0)) : 0;
}

} // namespace

MpvPlayer::MpvPlayer(const Options& options, QObject* parent) : QObject(parent), m_volume(options.volume) {
    m_handle = mpv_create();
    if (!m_handle)
        throw PlayerError("mpv_create failed");
    try {
        // Nothing of the user's own mpv set-up, scripts or downloaders: the client plays only the
        // addresses its service handed out, and no keys or on-screen controls of mpv's own.
        setOption(m_handle, "config", "no");
        setOption(m_handle, "load-scripts", "no");
        setOption(m_handle, "ytdl", "no");
        setOption(m_handle, "osc", "no");
        setOption(m_handle, "load-stats-overlay", "no");
        setOption(m_handle, "load-osd-console", "no");
        setOption(m_handle, "load-auto-profiles", "no");
        setOption(m_handle, "hwdec", "no");
        setOption(m_handle, "input-default-bindings", "no");
        setOption(m_handle, "input-vo-keyboard", "no");
        setOption(m_handle, "terminal", "no");
        setOption(m_handle, "idle", "yes");
        setOption(m_handle, "keep-open", "yes");
        setOption(m_handle, "cache", "yes");
        setOption(m_handle, "demuxer-max-bytes", QByteArray::number(kCacheBytes));
        setOption(m_handle, "demuxer-max-back-bytes", QByteArray::number(kCacheBytes));
        setOption(m_handle, "vo", options.videoOutput.toUtf8());
        if (!options.audioOutput.isEmpty())
            setOption(m_handle, "ao", options.audioOutput.toUtf8());
        // A machine without a sound device still plays (silently): an audio file would otherwise
        // have nothing to play and fail to open.
        setOption(m_handle, "audio-fallback-to-null", "yes");
        // The stored volume is the player's from the start, so that the first volume report is
        // the user's and never the engine's default.
        setOption(m_handle, "volume", QByteArray::number(options.volume, 'f', 3));
        const int rc = mpv_initialize(m_handle);
        if (rc < 0)
            throw PlayerError(std::string("mpv_initialize: ") + mpv_error_string(rc));
    } catch (...) {
        mpv_terminate_destroy(m_handle);
        m_handle = nullptr;
        throw;
    }
    mpv_observe_property(m_handle, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_handle, kPosition, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_handle, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(m_handle, kVolume, "volume", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_handle, kEof, "eof-reached", MPV_FORMAT_FLAG);
    // Called on an engine thread: only post. libmpv holds a lock around the call that the
    // destructor also takes, so no call is under way once the callback is cleared there.
    mpv_set_wakeup_callback(
        m_handle,
        [](void* self) {
            QMetaObject::invokeMethod(static_cast<MpvPlayer*>(self), &MpvPlayer::drainEvents,
                                      Qt::QueuedConnection);
        },
        this);
}

MpvPlayer::~MpvPlayer() {
    if (!m_handle)
        return;
    mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
    mpv_terminate_destroy(m_handle);
}

void MpvPlayer::open(const QString& url) {
    const QByteArray address = url.toUtf8();
    const char* command[] = {"loadfile", address.constData(), "replace", nullptr};
    const int rc = mpv_command_async(m_handle, kOpenReply, command);
    if (rc < 0)
        throw PlayerError(std::string("loadfile: ") + mpv_error_string(rc));
}

void MpvPlayer::seek(qint64 ms) {
    if (!m_loaded)
        throw PlayerError("seek: no media open");
    const QByteArray seconds = QByteArray::number(double(ms) / 1000.0, 'f', 3);
    const char* command[] = {"seek", seconds.constData(), "absolute", nullptr};
    const int rc = mpv_command_async(m_handle, kSeekReply, command);
    if (rc < 0)
        throw PlayerError(std::string("seek: ") + mpv_error_string(rc));
    // The target is the position from now on: seeks in a row (a key held down) add up, and a
    // report of the old position still on its way does not undo it.
    m_position = std::max<qint64>(0, m_duration > 0 ? std::min(ms, m_duration) : ms);
    m_seekTarget = m_position;
    m_seekClock.restart();
    emit positionChanged(m_position);
}

void MpvPlayer::setVolume(double volume) {
    // Kept at once, so that key presses faster than the engine's reports add up.
    m_volume = std::clamp(volume, 0.0, 100.0);
    double value = m_volume;
    mpv_set_property_async(m_handle, 0, "volume", MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::setPaused(bool paused) {
    int flag = paused ? 1 : 0;
    mpv_set_property_async(m_handle, 0, "pause", MPV_FORMAT_FLAG, &flag);
    if (m_paused != paused) {
        m_paused = paused;
        emit pausedChanged(paused);
    }
}

void MpvPlayer::togglePaused() {
    // At the end, playing again starts from the beginning, as a desktop player does.
    if (isPaused() && isCompleted()) {
        try {
            seek(0);
        } catch (const PlayerError&) {
            return;
        }
    }
    setPaused(!isPaused());
}

void MpvPlayer::drainEvents() {
    while (m_handle) {
        mpv_event* event = mpv_wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        // A handler may delete this player (a dialog closing on an error): stop at once then.
        QPointer<MpvPlayer> alive(this);
        handleEvent(*event);
        if (!alive)
            return;
    }
}

void MpvPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        emit loadedChanged(true);
        break;
    case MPV_EVENT_COMMAND_REPLY:
        if (event.reply_userdata == kSeekReply && event.error < 0) {
            m_seekTarget.reset();
            emit seekFailed();
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        emit playbackRestarted();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        const bool wasLoaded = m_loaded;
        m_loaded = false;
        m_position = 0;
        m_seekTarget.reset();
        if (wasLoaded)
            emit loadedChanged(false);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR)
            emit errorOccurred(describe(end->error));
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        const bool isDouble = property->format == MPV_FORMAT_DOUBLE && property->data;
        const bool isFlag = property->format == MPV_FORMAT_FLAG && property->data;
        switch (event.reply_userdata) {
        case kDuration:
            m_duration = isDouble ? toMs(*static_cast<double*>(property->data)) : 0;
            emit durationChanged(m_duration);
            break;
        case kPosition: {
            // The engine has no position to give during some seeks: the last one stands.
            if (!isDouble)
                break;
            const qint64 reported = toMs(*static_cast<double*>(property->data));
            // A report far from a seek just asked for is the old position still on its way; the
            // seek has landed once one comes near it (or, whatever comes, after a while).
            if (m_seekTarget && std::llabs(reported - *m_seekTarget) > kSeekSlackMs &&
                m_seekClock.elapsed() < kSeekSettleMs)
                break;
            m_seekTarget.reset();
            m_position = reported;
            emit positionChanged(m_position);
            break;
        }
        case kPause:
            m_paused = isFlag && *static_cast<int*>(property->data);
            emit pausedChanged(m_paused);
            break;
        case kVolume:
            if (isDouble) {
                m_volume = *static_cast<double*>(property->data);
                emit volumeChanged(m_volume);
            }
            break;
        case kEof:
            m_completed = isFlag && *static_cast<int*>(property->data);
            emit completedChanged(m_completed);
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace zelvo

#include "moc_MpvPlayer.cpp"
