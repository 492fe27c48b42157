#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <stdexcept>

namespace zelvo {

// Stored as its index; do not reorder.
enum class UploadStatus { Enqueued = 0, Running = 1, Paused = 2, Complete = 3, Canceled = 4, Failed = 5 };

// A set of chunk indexes that remembers the order they were added in (the stored form keeps it).
class ChunkSet {
public:
    bool insert(int index);
    bool remove(int index);
    bool contains(int index) const { return m_members.contains(index); }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    void clear();
    const QList<int>& values() const { return m_order; }

    bool operator==(const ChunkSet& other) const { return m_order == other.m_order; }

private:
    QList<int> m_order;
    QSet<int> m_members;
};

// One local file on its way to the drive: identity, digests, the storage host's multipart session
// and the state of every chunk. Fields are in the order of the stored form.
struct UploadRecord {
    QString id;
    QString filePath;
    QString fileName;
    qint64 totalBytes = 0;
    QString storageHost;
    QString uploadId;
    QString encryptedFileName;
    int totalChunks = 0;
    qint64 chunkSize = 0;
    QString fileId;
    int fileType = 1;
    int fileCategory = 0;
    std::optional<QString> fileThumbnail;
    std::optional<QMap<QString, QString>> headers;
    UploadStatus status = UploadStatus::Enqueued;
    double progress = 0;
    qint64 uploadedBytes = 0;
    qint64 speed = 0;
    QDateTime createTime;
    QDateTime updatedTime;
    std::optional<QString> localPath;
    std::optional<QString> errorMessage;
    std::optional<QString> fileMd5;
    std::optional<QString> sliceMd5;
    std::optional<QMap<int, QString>> chunkMd5s;
    double md5Progress = 0;
    ChunkSet pendingChunks;
    ChunkSet uploadingChunks;
    ChunkSet completedChunks;
    QMap<int, QString> chunkUrls;
    QMap<int, qint64> chunkRetries;
    std::optional<qint64> chunkUrlsTimestamp;

    // What a stored text that cannot be read turns into: shown in the active list so that the
    // user can remove it, and written back in this form until then.
    static UploadRecord placeholder();

    bool operator==(const UploadRecord& other) const = default;
};

// A stored text whose fields cannot be read (not an object, a non-numeric text in a numeric
// field, a status outside 0-5, a chunk index that is not an integer ...).
class UploadRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace uploadrecord {

// One JSON object with every field, in field order (whole doubles written as 1.0).
QString encode(const UploadRecord& record);
// Throws UploadRecordError when the text cannot be read as a record.
UploadRecord decode(const QString& text);
// decode, or the placeholder when the text cannot be read.
UploadRecord decodeOrPlaceholder(const QString& text);

} // namespace uploadrecord

} // namespace zelvo
