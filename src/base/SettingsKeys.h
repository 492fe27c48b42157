#pragma once

#include <QString>
#include <QStringList>

// Every key the client keeps in the SettingsStore, with its value type and what a reader takes
// when the key is absent. A key is used through this header only, so that its name and type
// are written down once.
namespace zelvo::settings {

template <typename T> struct Key {
    QString name;
    // What a reader takes when the key is absent; keys whose default is only known at run time
    // (the platform's download folder, say) leave it empty and read with get().
    T fallback{};
};

// Keys made of a fixed prefix and an identifier appended without separator.
template <typename T> struct KeyFamily {
    QString prefix;
    T fallback{};

    Key<T> operator()(const QString& id) const { return {prefix + id, fallback}; }
};

// Window size in logical pixels, written after a resize and read at start-up.
inline const Key<double> kWindowWidth{QStringLiteral("window_width")};
inline const Key<double> kWindowHeight{QStringLiteral("window_height")};

// Where downloads are saved; absent means the platform's default download folder.
inline const Key<QString> kDownloadDirectory{QStringLiteral("download_directory")};

// Transfer records, one JSON text per record.
inline const Key<QStringList> kCompletedDownloadTasks{QStringLiteral("completed_download_tasks")};
inline const Key<QStringList> kUploadTasks{QStringLiteral("upload_tasks")};
// Unfinished downloads, one JSON text per task, so that they come back after a restart.
inline const Key<QStringList> kActiveDownloadTasks{QStringLiteral("active_download_tasks")};
// The overall download speed limit in bytes per second; 0 means none.
inline const Key<qint64> kDownloadSpeedLimit{QStringLiteral("download_speed_limit"), 0};
// JSON text: per upload record id, the account that made it and the file's size and modification
// time when it was hashed (the stored record form has no place for them).
inline const Key<QString> kUploadTaskContext{QStringLiteral("upload_task_context")};

// The signed-in session.
inline const Key<QString> kUserToken{QStringLiteral("user_token")};
inline const Key<QString> kRefreshToken{QStringLiteral("refresh_token")};
// Milliseconds since 1970-01-01 UTC; absent counts as expired.
inline const Key<qint64> kTokenExpiry{QStringLiteral("token_expiry")};
// JSON text of the signed-in user's profile.
inline const Key<QString> kUserInfo{QStringLiteral("user_info")};
inline const Key<QString> kSignToken{QStringLiteral("sign_token")};
// Milliseconds since 1970-01-01 UTC of the last session save.
inline const Key<qint64> kLoginTime{QStringLiteral("login_time")};

// Media players: the volume for every file and, per file id, the playback position in ms.
inline const Key<double> kVideoVolume{QStringLiteral("video_volume"), 70.0};
inline const KeyFamily<qint64> kProgress{QStringLiteral("progress_"), 0};
inline const KeyFamily<qint64> kVideoProgress{QStringLiteral("video_progress_"), 0};

} // namespace zelvo::settings
