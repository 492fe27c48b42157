#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

struct mpv_handle;
struct mpv_event;

namespace zelvo {

class PlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One libmpv player on the UI thread. libmpv wakes us from its own threads; the wake-up only
// posts to this object, and the events are drained here, so every signal below comes on the UI
// thread. The player keeps the last frame at the end of a file (it stops there, "completed").
//
// The UI thread is also the video view's render thread, and libmpv's core may wait for a frame
// to be rendered (when the video output starts or changes size): a synchronous property read or
// command from this thread can then wait for itself. So nothing here blocks on the core: the
// state is what the core last reported (observed properties), and requests are asynchronous.
class MpvPlayer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // "libmpv" draws through a render context (MpvVideoView); "null" draws nothing (tests).
        QString videoOutput = QStringLiteral("libmpv");
        // Empty: the system's audio output; "null" plays silently at the real pace (tests).
        QString audioOutput;
        double volume = 100.0; // starting volume, 0-100
    };

    static constexpr qint64 kCacheBytes = 128LL * 1024 * 1024;

    // Throws PlayerError when libmpv refuses to make or start the player.
    explicit MpvPlayer(const Options& options, QObject* parent = nullptr);
    ~MpvPlayer() override;

    mpv_handle* handle() const { return m_handle; }

    // Opens the address; playback starts as soon as it is open. Throws PlayerError when the
    // engine refuses the request (an open that fails later is reported by errorOccurred).
    void open(const QString& url);
    // Throws PlayerError when no media is open; a seek the engine refuses later is reported by
    // seekFailed.
    void seek(qint64 ms);
    void setVolume(double volume);
    void setPaused(bool paused);
    void togglePaused();

    bool isLoaded() const { return m_loaded; }
    bool isCompleted() const { return m_loaded && m_completed; }
    bool isPaused() const { return m_paused; }
    qint64 position() const { return m_position; } // milliseconds
    qint64 duration() const { return m_duration; } // milliseconds, 0 while unknown
    double volume() const { return m_volume; }

signals:
    void loadedChanged(bool loaded);
    void durationChanged(qint64 ms);
    void positionChanged(qint64 ms);
    void pausedChanged(bool paused);
    void completedChanged(bool completed);
    void volumeChanged(double volume);
    // Playback goes on after an open or a seek: the position is where it was asked to be.
    void playbackRestarted();
    // A user-readable reason in Chinese.
    void errorOccurred(const QString& text);
    void seekFailed();

private:
    void drainEvents();
    void handleEvent(const mpv_event& event);

    mpv_handle* m_handle = nullptr;
    bool m_loaded = false;
    bool m_completed = false;
    bool m_paused = false;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    // The target of the last seek until the engine reports a position near it: reports of the
    // old position that are still on their way are not the position.
    std::optional<qint64> m_seekTarget;
    QElapsedTimer m_seekClock;
    double m_volume = 100.0;
};

} // namespace zelvo
