// The cost on the UI thread of one change announced by the upload manager (its once-a-second speed
// tick while anything runs) with 1,000 finished records on the shown "已上传" page: from the
// announcement to the repainted page, several runs, min, median and max. A tick that changed no
// finished record should cost the finished page next to nothing.
// Usage: bench_upload_list [records, default 1000] [ticks, default 200]
#include "BenchLoop.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "transfer/upload/UploadManager.h"
#include "transfer/upload/ui/UploadListPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zelvo;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int ticks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath(QStringLiteral("settings.sqlite3")));

    QStringList stored;
    for (int i = 0; i < count; ++i) {
        UploadRecord r;
        r.id = QStringLiteral("done-%1").arg(i);
        r.fileName = QStringLiteral("照片-%1.jpg").arg(i);
        r.filePath = temp.filePath(r.fileName);
        r.totalBytes = 1000 + i;
        r.uploadedBytes = r.totalBytes;
        r.progress = 1;
        r.status = UploadStatus::Complete;
        r.createTime = QDateTime::fromMSecsSinceEpoch(1700000000000LL + i * 1000LL);
        r.updatedTime = r.createTime;
        stored << uploadrecord::encode(r);
    }
    SettingsStore* store = bench::await(SettingsStore::open());
    bench::await(store->set(settings::kUploadTasks, stored));

    UploadManager manager;
    bench::await(manager.start());
    UploadListPage page(&manager, UploadListModel::Kind::Finished);
    page.resize(1000, 700);
    page.show();
    bench::waitUntil([&] { return page.model()->rowCount() == count; });
    QApplication::processEvents();

    std::vector<double> costs;
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer timer;
        timer.start();
        emit manager.changed();
        QApplication::processEvents(); // the repaint the change asked for
        costs.push_back(timer.nsecsElapsed() / 1e6);
        // Ticks come once a second; spread them a little so that each meets a settled page.
        QElapsedTimer gap;
        gap.start();
        bench::waitUntil([&] { return gap.elapsed() >= 5; });
    }
    std::sort(costs.begin(), costs.end());
    std::printf("one change announced with %d finished records on the shown page, %d ticks:\n", count, ticks);
    std::printf("  min %.3f ms, median %.3f ms, max %.3f ms\n", costs.front(), costs[costs.size() / 2], costs.back());
    SettingsStore::flushPending();
    return 0;
}
