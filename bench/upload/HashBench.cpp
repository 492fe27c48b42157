// Hashing an upload's file (whole-file MD5 and every chunk MD5) against `md5sum` of the same file,
// interleaved with the order alternated (odd runs start with md5sum), several runs, from the page
// cache (a first untimed read warms it for both). Prints min and median wall and CPU times and the
// ratios ours / md5sum (target <= 1.0).
// Usage: bench_upload_hash [size in MiB, default 1024] [runs, default 5]
#include "transfer/upload/FileHasher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU time (user + system) in ms of this process's threads, or of its finished children.
double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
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
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    bool mismatch = false;
    const auto timeOurs = [&] {
        const double cpu = cpuMs(RUSAGE_SELF);
        QElapsedTimer t;
        t.start();
        const zelvo::ChunkHashResult r = zelvo::filehash::hashFile(path);
        ours.push_back(t.nsecsElapsed() / 1e6);
        oursCpu.push_back(cpuMs(RUSAGE_SELF) - cpu);
        if (r.fileMd5 != reference) {
            std::fprintf(stderr, "digest mismatch: %s vs %s\n", qPrintable(r.fileMd5), qPrintable(reference));
            mismatch = true;
        }
    };
    const auto timeTheirs = [&] {
        const double cpu = cpuMs(RUSAGE_CHILDREN);
        QElapsedTimer t;
        t.start();
        runMd5sum();
        theirs.push_back(t.nsecsElapsed() / 1e6);
        theirsCpu.push_back(cpuMs(RUSAGE_CHILDREN) - cpu);
    };
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            timeOurs();
            timeTheirs();
        } else {
            timeTheirs();
            timeOurs();
        }
        if (mismatch)
            return 1;
    }
    const auto minOf = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("hash %lld MiB, %d runs, order alternated\n", mib, runs);
    std::printf("  client (file + chunk MD5s): wall min %.0f ms, median %.0f ms; CPU min %.0f ms, median %.0f ms\n",
                minOf(ours), median(ours), minOf(oursCpu), median(oursCpu));
    std::printf("  md5sum (file MD5 only):     wall min %.0f ms, median %.0f ms; CPU min %.0f ms, median %.0f ms\n",
                minOf(theirs), median(theirs), minOf(theirsCpu), median(theirsCpu));
    std::printf("  ratio client/md5sum: wall min %.2f, median %.2f; CPU min %.2f, median %.2f (target <= 1.0)\n",
                minOf(ours) / minOf(theirs), median(ours) / median(theirs), minOf(oursCpu) / minOf(theirsCpu),
                median(oursCpu) / median(theirsCpu));
    return 0;
}
