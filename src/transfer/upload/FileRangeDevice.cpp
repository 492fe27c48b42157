/*
 * Presents one stretch of a file as a read-only device whose position 0 is m_start in the file.
 */
#include "transfer/upload/FileRangeDevice.h"

namespace zelvo {

FileRangeDevice::FileRangeDevice(const QString& path, qint64 start, qint64 length, QObject* parent)
    : QIODevice(parent), m_file(path), m_start(start), m_length(length) {}

bool FileRangeDevice::open(OpenMode mode) {
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly))
        return false;
    // A file too short for the whole range is refused here, before anything is read.
    if (m_file.size() < m_start + m_length || !m_file.seek(m_start)) {
        m_file.close();
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FileRangeDevice::close() {
    m_file.close();
    QIODevice::close();
}

// The file and the base class each keep a position, and both must move together.
bool FileRangeDevice::seek(qint64 pos) {
    if (pos < 0 || pos > m_length || !m_file.seek(m_start + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 FileRangeDevice::readData(char* data, qint64 maxSize) {
    const qint64 left = m_length - pos();
    if (left <= 0)
        return -1;
    const qint64 got = m_file.read(data, qMin(maxSize, left));
    // The file's 0 at its end becomes -1, QIODevice's sign that no more data will come.
    return got == 0 ? -1 : got;
}

} // namespace zelvo
