// Renders the two upload lists with records in every state into PNG files for
// scripts/screenshots.sh. Usage: zelvo_upload_screenshots <output folder> [<small folder> <width>]
#include "TestSupport.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "transfer/upload/UploadManager.h"
#include "transfer/upload/ui/UploadListPage.h"
#include "widgets/Icons.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

using namespace zelvo;

using test::await;

// Lets the page lay out and paint what just changed.
void settle(int ms = 150) {
    test::spin(ms);
}

// uploadedBytes follows from progress and size: 0.35 of 420 MiB gives about 147 MiB. The defaults
// describe a record that is fully hashed, not moving, without an error and made today.
UploadRecord sample(const QString& name, int category, qint64 size, UploadStatus status, double progress,
                    qint64 speed = 0, double md5 = 1.0, const QString& error = {}, int daysAgo = 0) {
    UploadRecord r;
    r.id = QStringLiteral("upload_1765800000000_") + name;
    r.filePath = QStringLiteral("/home/user/") + name;
    r.fileName = name;
    r.totalBytes = size;
    r.fileCategory = category;
    r.status = status;
    r.progress = progress;
    r.uploadedBytes = qint64(progress * double(size));
    r.speed = speed;
    r.md5Progress = md5;
    // The message is optional, so an empty text leaves it unset and the record has no error at all
    // rather than an empty one.
    if (!error.isEmpty())
        r.errorMessage = error;
    r.createTime = r.updatedTime = QDateTime::currentDateTime().addDays(-daysAgo);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [<small copies folder> <width>]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    // The small copies need both extra arguments; with a folder but no width, small stays empty
    // and only the full pictures are written.
    const QString small = argc > 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const int smallWidth = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 640;
    icons::ensureAssets();
    QTemporaryDir dir;
    // Set before the store is opened, so that the samples go into the temporary folder, which is
    // removed at exit, and not into the user's own settings.
    SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));

    const qint64 mib = 1024 * 1024;
    QStringList texts;
    // The two enqueued samples differ in their digest progress, 0.4 and 0, and the three complete
    // ones in age: today, 3 and 12 days.
    for (const UploadRecord& r :
         {sample(QStringLiteral("旅行视频-2025.mp4"), 3, 1536 * mib, UploadStatus::Running, 0.62, 84 * mib),
          sample(QStringLiteral("项目资料.zip"), 4, 420 * mib, UploadStatus::Paused, 0.35),
          sample(QStringLiteral("年度报告终稿（修订版）.pdf"), 5, 12 * mib, UploadStatus::Enqueued, 0, 0, 0.4),
          sample(QStringLiteral("照片备份.tar"), 4, 2048 * mib, UploadStatus::Enqueued, 0, 0, 0),
          sample(QStringLiteral("会议录音.m4a"), 2, 64 * mib, UploadStatus::Failed, 0.2, 0, 1.0,
                 QStringLiteral("分片 3 上传失败")),
          sample(QStringLiteral("封面.png"), 1, 3 * mib, UploadStatus::Complete, 1.0, 0, 1.0, {}, 0),
          sample(QStringLiteral("合同扫描件.pdf"), 5, 8 * mib, UploadStatus::Complete, 1.0, 0, 1.0, {}, 3),
          sample(QStringLiteral("家庭相册.zip"), 4, 900 * mib, UploadStatus::Complete, 1.0, 0, 1.0, {}, 12)})
        texts << uploadrecord::encode(r);
    SettingsStore* store = await(SettingsStore::open());
    // The texts must be stored before the manager starts, since start() loads its records from
    // there.
    await(store->set(settings::kUploadTasks, texts));
    UploadManager manager;
    // No account is set and no owners were stored, so the samples are ownerless records, which a
    // signed-out manager shows.
    await(manager.start());

    bool ok = true;
    const auto shoot = [&](UploadListModel::Kind kind, const QString& name) {
        UploadListPage page(&manager, kind);
        page.resize(1000, 560);
        page.show();
        settle();
        const QPixmap shot = page.grab();
        const QString full = QDir(output).filePath(name + QStringLiteral(".png"));
        // save() stands before ok, so a failure is remembered but later pictures are still
        // written.
        ok = shot.save(full) && ok;
        std::printf("%s (%dx%d)\n", qPrintable(full), shot.width(), shot.height());
        // The width is capped at the shot's own, so a copy is never enlarged: 640 turns 1000x560
        // into 640x358. RGB32 drops the alpha channel.
        if (!small.isEmpty())
            ok = shot.toImage()
                     .scaledToWidth(qMin(smallWidth, shot.width()), Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32)
                     .save(QDir(small).filePath(name + QStringLiteral(".png")), "png", 9) &&
                 ok;
    };
    shoot(UploadListModel::Kind::Active, QStringLiteral("uploads_active"));
    shoot(UploadListModel::Kind::Finished, QStringLiteral("uploads_finished"));
    SettingsStore::flushPending();
    return ok ? 0 : 1;
}
