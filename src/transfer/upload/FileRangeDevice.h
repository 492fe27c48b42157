#pragma once

#include <QFile>
#include <QIODevice>

namespace zelvo {

// A read-only device over bytes [start, start + length) of a file, so that a chunk's request
// body is read from disk as the network layer asks for it instead of being held in memory.
class FileRangeDevice : public QIODevice {
public:
    FileRangeDevice(const QString& path, qint64 start, qint64 length, QObject* parent = nullptr);

    // Opens the file for reading; false when it cannot be opened or is shorter than the range.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= m_length; }
    QString path() const { return m_file.fileName(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    const qint64 m_start;
    const qint64 m_length;
};

} // namespace zelvo
