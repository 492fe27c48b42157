#include "transfer/upload/FileHasher.h"

#include "transfer/upload/ChunkPlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>

#include <future>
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

ChunkHashResult hashFile(const QString& path, const std::function<void(double)>& progress,
                         const std::atomic<bool>* cancel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileHashError(QStringLiteral("无法读取文件: %1").arg(file.errorString()).toStdString());
    const qint64 size = file.size();
    const ChunkPlan plan = ChunkPlan::forSize(size);
    ChunkHashResult result;
    result.chunkSize = plan.chunkSize;

    Md5 whole;
    std::vector<char> buffer(size_t(qMin<qint64>(plan.chunkSize, qMax<qint64>(size, 1))));
    qint64 done = 0;
    int lastPercent = -1;
    for (int index = 0; done < size; ++index) {
        if (cancel && cancel->load())
            throw FileHashError("已取消");
        // A block is one chunk; short reads (pipes, network file systems) are filled up.
        qint64 filled = 0;
        const qint64 wanted = qMin<qint64>(plan.chunkSize, size - done);
        while (filled < wanted) {
            const qint64 got = file.read(buffer.data() + filled, wanted - filled);
            if (got < 0)
                throw FileHashError(QStringLiteral("读取文件失败: %1").arg(file.errorString()).toStdString());
            if (got == 0)
                break;
            filled += got;
        }
        if (filled == 0)
            break; // the file shrank while being read; what was read is what gets announced
        // The chunk's digest on a second thread while this one feeds the whole-file digest.
        std::future<QString> chunk = std::async(std::launch::async, [&buffer, filled] {
            return md5Hex(buffer.data(), filled).toUpper();
        });
        whole.update(buffer.data(), filled);
        result.chunkMd5s.insert(index, chunk.get());
        done += filled;
        if (progress && size > 0) {
            const int percent = int(done * 100 / size);
            if (percent != lastPercent) {
                lastPercent = percent;
                progress(double(done) / double(size));
            }
        }
    }
    result.totalChunks = int(result.chunkMd5s.size());
    result.fileMd5 = QString::fromLatin1(whole.hex());
    result.sliceMd5 = sliceMd5Of(result.chunkMd5s);
    return result;
}

QCoro::Task<ChunkHashResult> hashInWorker(QString path, std::function<void(double)> progress) {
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
    const auto job = [path, post] {
        Outcome o;
        try {
            o.result = hashFile(path, post);
        } catch (const std::exception& e) {
            o.error = QString::fromUtf8(e.what());
        }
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
