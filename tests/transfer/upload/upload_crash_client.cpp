// A client process for the kill test: "start" uploads a file until it is killed; "continue" starts
// again signed in as the same user, lets the stored record continue by itself (no click), and exits
// 0 once the upload is complete. Arguments: mode, settings file, API base URL, user id, file path. The
// access token comes in ZELVO_UPLOAD_TOKEN, so that it never shows in a process list.
#include "base/SettingsStore.h"
#include "net/ApiClient.h"
#include "../../support/FixedTokenStore.h"
#include "transfer/upload/UploadManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <qcoro/qcorotimer.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    const QString mode = args[1];
    const QString path = args[5];
    const QString uid = args[4];
    zelvo::SettingsStore::setBackingFile(args[2]);

    zelvo::ApiClient::Options api = zelvo::ApiClient::Options::serviceDefaults();
    api.baseUrl = args[3];
    api.cookieDirectory = QFileInfo(args[2]).dir().filePath(QStringLiteral("child-cookies/"));
    api.tokenStore = std::make_shared<zelvo::test::FixedTokenStore>(qEnvironmentVariable("ZELVO_UPLOAD_TOKEN"));
    zelvo::UploadManager::Options options;
    options.api = std::make_shared<zelvo::ApiClient>(api);
    options.retryUnit = std::chrono::milliseconds(50);
    zelvo::UploadManager manager(options);
    // The start-up sign-in: the records of this user that were running continue by themselves.
    manager.setAccount(uid);

    int code = 3;
    auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> starting = manager.start();
        co_await std::move(starting);
        if (mode == QLatin1String("start")) {
            QCoro::Task<QString> creating = manager.createTask(path, QString(), -1);
            const QString id = co_await std::move(creating);
            const QFileInfo info(path);
            QCoro::Task<void> road = manager.prepareAndUpload(path, id, info.fileName(), info.size(), uid,
                                                              QStringLiteral("-1"), info.fileName(), nullptr, nullptr);
            co_await std::move(road);
            code = 4; // the test kills this process before the upload ends
        } else {
            const auto records = manager.records();
            if (records.size() != 1) {
                code = 5;
            } else {
                const QString id = records.first().id;
                QTextStream(stdout) << "restored status " << int(records.first().status) << " completed "
                                    << records.first().completedChunks.size() << Qt::endl;
                const auto settled = [&manager, id] {
                    const auto r = manager.record(id);
                    return !r || r->status == zelvo::UploadStatus::Complete ||
                           r->status == zelvo::UploadStatus::Failed || r->status == zelvo::UploadStatus::Paused;
                };
                // Running by itself already; wait for its end.
                while (!settled()) {
                    QCoro::Task<void> tick = QCoro::sleepFor(std::chrono::milliseconds(100));
                    co_await std::move(tick);
                }
                const auto done = manager.record(id);
                code = done && done->status == zelvo::UploadStatus::Complete ? 0 : 1;
                if (done && done->errorMessage)
                    QTextStream(stdout) << "error " << *done->errorMessage << Qt::endl;
            }
        }
        QMetaObject::invokeMethod(&app, [&code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    };
    // Progress lines, so that a test that fails shows where the upload stood.
    QObject::connect(&manager, &zelvo::UploadManager::changed, &app, [&manager] {
        static qint64 last = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - last < 1000 || manager.records().isEmpty())
            return;
        last = now;
        const auto r = manager.records().first();
        QTextStream(stdout) << "status " << int(r.status) << " pending " << r.pendingChunks.size() << " uploading "
                            << r.uploadingChunks.size() << " completed " << r.completedChunks.size() << Qt::endl;
    });
    QCoro::Task<void> running = run();
    const int rc = app.exec();
    zelvo::SettingsStore::flushPending();
    return rc;
}
