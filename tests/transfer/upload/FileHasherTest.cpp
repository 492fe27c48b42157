/*
 * Checks the MD5 digests that chunked hashing gives for local files, called directly and through a
 * worker. Each digest test writes a byte pattern to a temporary directory, hashes the file and
 * compares the result with digests of the same bytes in memory. Progress steps, errors and the
 * thread of the callback are checked as well.
 */
#include "transfer/upload/FileHasher.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace filehash;

constexpr qint64 kTenMiB = 10485760;

// The factor 131 alone repeats every 256 bytes; i / 4096 shifts the sequence by one per 4096
// bytes, so byte 0 is 0 and byte 4096 is 1.
QByteArray patterned(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4096) & 0xff);
    return bytes;
}

QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

class FileHasherTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir m_dir;
};

// Every digest is checked against an independent MD5 of the same bytes.
TEST_F(FileHasherTest, DigestsMatchAnIndependentMd5AtTheChunkBoundaries) {
    for (const qint64 size : {qint64(0), qint64(1), kTenMiB, kTenMiB + 1}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = patterned(size);
        const ChunkHashResult r = hashFile(write(QStringLiteral("f%1").arg(size), bytes));
        EXPECT_EQ(r.fileMd5, md5Hex(bytes));
        EXPECT_EQ(r.chunkSize, kTenMiB);
        // Rounds up: sizes 0, 1, 10 MiB and 10 MiB + 1 give 0, 1, 1 and 2 chunks.
        const int chunks = int((size + kTenMiB - 1) / kTenMiB);
        ASSERT_EQ(r.totalChunks, chunks);
        ASSERT_EQ(r.chunkMd5s.size(), chunks);
        QStringList joined;
        for (int i = 0; i < chunks; ++i) {
            // Chunk digests are upper-case hex, unlike the file's. mid() stops at the end of the
            // data, so the second chunk of 10 MiB + 1 is one byte.
            const QString expected = md5Hex(bytes.mid(i * kTenMiB, kTenMiB)).toUpper();
            EXPECT_EQ(r.chunkMd5s.value(i), expected) << "chunk " << i;
            joined << expected;
        }
        // The slice digest covers the hex text of the chunk digests, joined by newlines with none
        // at the end.
        EXPECT_EQ(r.sliceMd5, md5Hex(joined.join('\n').toUtf8()));
    }
    EXPECT_EQ(sliceMd5Of({}), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")) << "no chunks: MD5 of the empty text";
}

TEST_F(FileHasherTest, ProgressRisesByWholePercentsToOne) {
    const QString path = write(QStringLiteral("big"), patterned(3 * kTenMiB + 5));
    QList<double> seen;
    hashFile(path, [&](double f) { seen << f; });
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_DOUBLE_EQ(seen.last(), 1.0);
    // Two reports within one percent, such as 0.421 and 0.428, both truncate to 42 and fail here.
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_GT(int(seen[i] * 100), int(seen[i - 1] * 100));
}

TEST_F(FileHasherTest, AMissingFileOrACancelIsAnError) {
    EXPECT_THROW(hashFile(m_dir.filePath(QStringLiteral("absent"))), FileHashError);
    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(hashFile(write(QStringLiteral("c"), patterned(10)), {}, &cancelled), FileHashError);
}

// The worker reports on the UI thread and hands back the same digests.
TEST_F(FileHasherTest, TheWorkerReportsOnTheUiThread) {
    const QByteArray bytes = patterned(2 * kTenMiB + 7);
    const QString path = write(QStringLiteral("w"), bytes);
    int reports = 0;
    bool offThread = false;
    const ChunkHashResult r = test::await(hashInWorker(path, [&](double) {
        ++reports;
        // Accumulated with |=, so a single report from another thread fails the test.
        offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }));
    EXPECT_EQ(r.fileMd5, md5Hex(bytes));
    EXPECT_EQ(r.totalChunks, 3);
    EXPECT_GT(reports, 0);
    EXPECT_FALSE(offThread);
    EXPECT_THROW(test::await(hashInWorker(m_dir.filePath(QStringLiteral("absent")), {})), FileHashError);
}

} // namespace
} // namespace zelvo
