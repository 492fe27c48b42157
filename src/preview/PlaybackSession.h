#pragma once

#include "files/FileEntry.h"
#include "preview/MpvPlayer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvo {

class SettingsStore;

// What the player page does with one media file, without any widget: the start sequence (stored
// volume, the page's stored position against the launcher's, the wait for a duration), the
// position saves every 3 s and the close. MediaPlayerDialog shows it; tests run it with no video
// output.
class PlaybackSession : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLoadFailed = "视频加载失败";
    static constexpr const char* kPlaybackError = "播放错误: ";

    struct Options {
        // How long the start waits for the engine to report a duration before it positions.
        std::chrono::milliseconds durationWait{10000};
        std::chrono::milliseconds saveInterval{3000};
        // How long positioning may take before the page shows the media anyway.
        std::chrono::milliseconds seekWait{5000};
        MpvPlayer::Options player;
    };

    using ProgressCallback = std::function<void(qint64 ms)>;

    PlaybackSession(FileEntry entry, QString url, qint64 initialPositionMs, ProgressCallback onProgress,
                    Options options, QObject* parent = nullptr);
    ~PlaybackSession() override; // closes

    // Start steps 1-2: reads the stored volume and position and makes the player (with the volume
    // as its start value). After it, a video view may bind to player() before play().
    QCoro::Task<void> prepare();
    // Start steps 3-6: opens the address; the start ends with loaded() or failed().
    void play();
    // The close step: stores the position of a positioned media (0 when it played to its end)
    // without calling onProgress, and disposes the player. Later events change nothing.
    void close();

    MpvPlayer* player() const { return m_player.get(); }
    const FileEntry& entry() const { return m_entry; }
    bool isLoaded() const { return m_loaded; }
    bool isLoadFailed() const { return m_loadFailed; }
    bool isClosed() const { return m_closed; }
    double startVolume() const { return m_volume; }
    qint64 savedPosition() const { return m_savedPosition; }

signals:
    void stateChanged(); // loaded or failed changed
    // A page notice for the user.
    void noticeRequested(const QString& text);

private:
    void onDuration(qint64 ms);
    void position();
    void positioned();
    void fail(const QString& notice);
    void saveProgress();
    qint64 currentPosition() const;
    void storePosition(qint64 ms);

    FileEntry m_entry;
    QString m_url;
    qint64 m_initialPosition;
    ProgressCallback m_onProgress;
    Options m_options;
    SettingsStore* m_store = nullptr;
    std::unique_ptr<MpvPlayer> m_player;
    QTimer m_durationWait;
    QTimer m_saveTimer;
    QTimer m_seekWait;
    double m_volume = 70.0;
    qint64 m_savedPosition = 0;
    qint64 m_seekTarget = 0;
    bool m_opening = false;
    bool m_seeking = false;
    bool m_loaded = false;
    bool m_loadFailed = false;
    bool m_closed = false;
};

} // namespace zelvo
