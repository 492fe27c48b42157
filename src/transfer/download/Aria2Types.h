#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace zelvo::embedding {
class EncodableValue;
}

namespace zelvo {

// The engine's enumerations; the plug-in sends their positions as integers, so the order is fixed.
enum class Aria2DownloadEvent {
    onDownloadStart,
    onDownloadPause,
    onDownloadStop,
    onDownloadComplete,
    onDownloadError,
    onBtDownloadComplete,
};
enum class Aria2DownloadStatus { active, waiting, paused, complete, error, removed };
enum class Aria2UriStatus { used, waiting };

// "Aria2DownloadStatus.active" and the like.
QString toString(Aria2DownloadEvent value);
QString toString(Aria2DownloadStatus value);
QString toString(Aria2UriStatus value);

// A failed engine call as the plug-in reported it (its error code and message).
class Aria2Exception : public std::runtime_error {
public:
    Aria2Exception(QString code, QString message);
    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }
    QString toString() const;

private:
    QString m_code;
    QString m_message;
};

// An answer of the plug-in whose shape is not the one agreed: a key of the wrong type, a code out
// of range. what() names the key.
class Aria2ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Aria2DownloadEventData {
    Aria2DownloadEvent event = Aria2DownloadEvent::onDownloadStart;
    QString gid;

    // From the integer code of an "onDownloadEvent" call (1 to 6); throws Aria2ConversionError.
    static Aria2DownloadEvent eventFromCode(qint64 code);
    QString toString() const;
    friend bool operator==(const Aria2DownloadEventData&, const Aria2DownloadEventData&) = default;
};

struct Aria2DownloadInfo {
    QString gid;
    Aria2DownloadStatus status = Aria2DownloadStatus::active;
    qint64 totalLength = 0;
    qint64 completedLength = 0;
    qint64 downloadSpeed = 0;
    qint64 uploadSpeed = 0;
    // The engine's error code of a task that ended in error (its exit-status codes); 0 otherwise.
    qint64 errorCode = 0;

    // From a "getDownloadInfo" map. Every known key is type-checked even when it is not kept.
    static Aria2DownloadInfo fromValue(const embedding::EncodableValue& value);
    QString toString() const;
};

struct Aria2UriData {
    std::optional<QString> uri;
    Aria2UriStatus status = Aria2UriStatus::used;

    static Aria2UriData fromValue(const embedding::EncodableValue& value);
    QString toString() const;
};

struct Aria2FileData {
    qint64 index = 0;
    QString path;
    qint64 length = 0;
    qint64 completedLength = 0;

    // From one element of a "getDownloadFiles" list; "index", "length" and "completedLength" are
    // required.
    static Aria2FileData fromValue(const embedding::EncodableValue& value);
    QString toString() const;
};

} // namespace zelvo
