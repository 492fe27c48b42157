#include "transfer/upload/FileHasher.h"

#include "platform/ThreadPriority.h"
#include "transfer/upload/ChunkPlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace zelvo::filehash {

namespace {

class Md5 {
public:
    Md5() : m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) != 1)
            throw FileHashError("MD5 不可用");
    }
    ~Md5() { EVP_MD_CTX_free(m_ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const char* data, qint64 size) { EVP_DigestUpdate(m_ctx, data, size_t(size)); }
    QByteArray hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

private:
    EVP_MD_CTX* m_ctx;
};

QString md5Hex(const char* data, qint64 size) {
    Md5 md5;
    md5.update(data, size);
    return QString::fromLatin1(md5.hex());
}

} // namespace

QString sliceMd5Of(const QMap<int, QString>& chunkMd5s) {
    QStringList digests;
    digests.reserve(chunkMd5s.size());
    for (const QString& digest : chunkMd5s) // QMap iterates in ascending index order
        digests.append(digest);
    const QByteArray joined = digests.join(QLatin1Char('\n')).toUtf8();
    return md5Hex(joined.constData(), joined.size());
}

namespace {

// The file is read in small blocks into a ring of buffers. The calling thread reads each block and
// feeds the whole-file digest; a helper thread feeds the same block to the digest of the chunk it
// belongs to. Each thread does what `md5sum` alone does, on its own core, and the blocks are
// small enough to stay in the processor's cache between the two.
constexpr qint64 kBlock = 512 * 1024; // divides every chunk size (multiples of 10 MiB)
constexpr int kRing = 8;

class ChunkDigester {
public:
    ChunkDigester(const std::vector<QByteArray>& ring, qint64 chunkSize) : m_ring(ring), m_chunkSize(chunkSize) {
        m_thread = std::thread([this] {
            platform::lowerCurrentThreadPriority();
            run();
        });
    }
    ~ChunkDigester() {
        stop();
        m_thread.join();
    }
    ChunkDigester(const ChunkDigester&) = delete;
    ChunkDigester& operator=(const ChunkDigester&) = delete;

    // Waits until slot `block % kRing` may be overwritten (its earlier block is digested).
    bool waitForSlot(qint64 block) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_digested + kRing > block || m_stopped; });
        return !m_stopped;
    }
    void publish(qint64 block, qint64 bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_sizes[block % kRing] = bytes;
            m_produced = block + 1;
        }
        m_changed.notify_all();
    }
    // Called once every block is published; returns the chunk digests.
    QMap<int, QString> finish() {
        {
            std::lock_guard lock(m_mutex);
            m_inputDone = true;
        }
        m_changed.notify_all();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished; });
        return m_digests;
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    void run() {
        std::unique_ptr<Md5> chunk;
        qint64 inChunk = 0;
        int index = 0;
        for (qint64 block = 0;; ++block) {
            qint64 bytes = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_produced > block || m_inputDone || m_stopped; });
                if (m_stopped || m_produced <= block)
                    break;
                bytes = m_sizes[block % kRing];
            }
            if (!chunk)
                chunk = std::make_unique<Md5>();
            chunk->update(m_ring[size_t(block % kRing)].constData(), bytes);
            inChunk += bytes;
            std::lock_guard lock(m_mutex);
            if (inChunk == m_chunkSize) {
                m_digests.insert(index++, QString::fromLatin1(chunk->hex()).toUpper());
                chunk.reset();
                inChunk = 0;
            }
            m_digested = block + 1;
            m_changed.notify_all();
        }
        // A last chunk shorter than the chunk size ends with the input.
        std::lock_guard lock(m_mutex);
        if (chunk && inChunk > 0 && !m_stopped)
            m_digests.insert(index, QString::fromLatin1(chunk->hex()).toUpper());
        m_finished = true;
        m_changed.notify_all();
    }

    const std::vector<QByteArray>& m_ring;
    const qint64 m_chunkSize;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_sizes[kRing] = {};
    qint64 m_produced = 0;
    qint64 m_digested = 0;
    bool m_inputDone = false;
    bool m_stopped = false;
    bool m_finished = false;
    QMap<int, QString> m_digests;
    std::thread m_thread;
};

} // namespace

ChunkHashResult hashFile(const QString& path, const std::function<void(double)>& progress,
                         const std::atomic<bool>* cancel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileHashError(QStringLiteral("本地文件无法读取").toStdString());
    const qint64 size = file.size();
    const ChunkPlan plan = ChunkPlan::forSize(size);
    ChunkHashResult result;
    result.chunkSize = plan.chunkSize;

    std::vector<QByteArray> ring(kRing, QByteArray(kBlock, Qt::Uninitialized));
    Md5 whole;
    qint64 done = 0;
    int lastPercent = -1;
    {
        ChunkDigester chunks(ring, plan.chunkSize);
        for (qint64 block = 0; done < size; ++block) {
            if (cancel && cancel->load())
                throw FileHashError("已取消");
            chunks.waitForSlot(block);
            QByteArray& buffer = ring[size_t(block % kRing)];
            const qint64 wanted = qMin(kBlock, size - done);
            qint64 filled = 0;
            // Short reads (pipes, network file systems) are filled up.
            while (filled < wanted) {
                const qint64 got = file.read(buffer.data() + filled, wanted - filled);
                if (got < 0)
                    throw FileHashError(QStringLiteral("本地文件读取失败").toStdString());
                if (got == 0)
                    break;
                filled += got;
            }
            if (filled == 0)
                break; // the file shrank while being read; what was read is what gets announced
            chunks.publish(block, filled);
            whole.update(buffer.constData(), filled);
            done += filled;
            if (progress && size > 0) {
                const int percent = int(done * 100 / size);
                if (percent != lastPercent) {
                    lastPercent = percent;
                    progress(double(done) / double(size));
                }
            }
        }
        result.chunkMd5s = chunks.finish();
    }
    result.totalChunks = int(result.chunkMd5s.size());
    result.fileMd5 = QString::fromLatin1(whole.hex());
    result.sliceMd5 = sliceMd5Of(result.chunkMd5s);
    return result;
}

namespace {
std::atomic<int> g_runningJobs{0};
} // namespace

int runningJobs() {
    return g_runningJobs.load();
}

QCoro::Task<ChunkHashResult> hashInWorker(QString path, std::function<void(double)> progress,
                                          std::shared_ptr<std::atomic<bool>> cancel) {
    // Hashing jobs get threads of their own, apart from the global pool the rest of the client uses.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        return p;
    }();
    // Progress is posted to the UI thread; `alive` is read and written there only, so a message
    // that arrives after the job has ended is dropped.
    auto alive = std::make_shared<bool>(true);
    auto post = [alive, progress](double fraction) {
        if (!progress)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, progress, fraction] {
                if (*alive)
                    progress(fraction);
            },
            Qt::QueuedConnection);
    };
    struct Outcome {
        ChunkHashResult result;
        QString error;
    };
    // Errors travel as values: a QFuture does not carry an arbitrary exception across threads.
    // The job and its future are named: g++ 12 mishandles temporaries in a co_await expression.
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);
    ++g_runningJobs;
    const auto job = [path, post, cancel] {
        platform::lowerCurrentThreadPriority();
        Outcome o;
        try {
            o.result = hashFile(path, post, cancel.get());
        } catch (const std::exception& e) {
            o.error = QString::fromUtf8(e.what());
        }
        --g_runningJobs;
        return o;
    };
    QFuture<Outcome> running = QtConcurrent::run(pool, job);
    const Outcome outcome = co_await running;
    *alive = false;
    if (!outcome.error.isEmpty())
        throw FileHashError(outcome.error.toStdString());
    co_return outcome.result;
}

} // namespace zelvo::filehash
