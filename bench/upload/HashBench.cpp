// Hashing an upload's file (whole-file MD5 and every chunk MD5) against `md5sum` of the same file,
// interleaved, several runs, from the page cache (a first untimed read warms it for both).
// Prints min and median wall times and the ratio ours / md5sum (target <= 1.0).
// Usage: bench_upload_hash [size in MiB, default 1024] [runs, default 5]
#include "transfer/upload/FileHasher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("payload.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); j += 64)
                block[j] = char(i * 7 + j);
            file.write(block);
        }
    }
    const auto runMd5sum = [&] {
        QProcess p;
        p.start(QStringLiteral("md5sum"), {path});
        p.waitForFinished(-1);
        return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    };
    const QString reference = runMd5sum(); // warms the page cache
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const zelvo::ChunkHashResult r = zelvo::filehash::hashFile(path);
        ours.push_back(t.nsecsElapsed() / 1e6);
        if (r.fileMd5 != reference) {
            std::fprintf(stderr, "digest mismatch: %s vs %s\n", qPrintable(r.fileMd5), qPrintable(reference));
            return 1;
        }
        t.restart();
        runMd5sum();
        theirs.push_back(t.nsecsElapsed() / 1e6);
    }
    const double oursMin = *std::min_element(ours.begin(), ours.end());
    const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
    std::printf("hash %lld MiB, %d runs\n", mib, runs);
    std::printf("  client (file + chunk MD5s): min %.0f ms, median %.0f ms\n", oursMin, median(ours));
    std::printf("  md5sum (file MD5 only):     min %.0f ms, median %.0f ms\n", theirsMin, median(theirs));
    std::printf("  ratio client/md5sum: min %.2f, median %.2f (target <= 1.0)\n", oursMin / theirsMin,
                median(ours) / median(theirs));
    return 0;
}
