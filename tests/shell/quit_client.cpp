// A client process for the quit test, ended the way a desktop ends it: "upload" starts uploading
// a file and waits for SIGTERM, then runs the client's own end of process; "report" prints the
// stored records. Arguments: mode, settings file, API base URL, user id, file path. The access
// token comes in ZELVO_UPLOAD_TOKEN, so that it never shows in a process list.
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "desktop/AppWindow.h"
#include "net/ApiClient.h"
#include "../support/FixedTokenStore.h"
#include "shell/Shutdown.h"
#include "transfer/upload/UploadManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    const QString mode = args[1];
    const QString uid = args[4];
    const QString path = args[5];
    zelvo::SettingsStore::setBackingFile(args[2]);
    zelvo::Shutdown::quitOnTerminationSignals();

    zelvo::ApiClient::Options api = zelvo::ApiClient::Options::serviceDefaults();
    api.baseUrl = args[3];
    api.cookieDirectory = QFileInfo(args[2]).dir().filePath(QStringLiteral("child-cookies/"));
    api.tokenStore = std::make_shared<zelvo::test::FixedTokenStore>(qEnvironmentVariable("ZELVO_UPLOAD_TOKEN"));
    zelvo::UploadManager::Options options;
    options.api = std::make_shared<zelvo::ApiClient>(api);
    options.retryUnit = std::chrono::milliseconds(50);
    auto manager = std::make_shared<zelvo::UploadManager>(options);
    zelvo::ServiceRegistry::instance().registerEager<zelvo::UploadManager>(manager);

    auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> starting = manager->start();
        co_await std::move(starting);
        if (mode == QLatin1String("report")) {
            for (const auto& r : manager->records())
                QTextStream(stdout) << "record status " << int(r.status) << " completed " << r.completedChunks.size()
                                    << " error " << r.errorMessage.value_or(QString()) << Qt::endl;
            QCoreApplication::exit(0);
            co_return;
        }
        manager->setAccount(uid);
        QCoro::Task<QString> creating = manager->createTask(path, QString(), -1);
        const QString id = co_await std::move(creating);
        const QFileInfo info(path);
        QTextStream(stdout) << "started" << Qt::endl;
        QCoro::Task<void> road = manager->prepareAndUpload(path, id, info.fileName(), info.size(), uid,
                                                           QStringLiteral("-1"), info.fileName(), nullptr, nullptr);
        co_await std::move(road);
    };
    QCoro::Task<void> running = run();
    const int rc = app.exec();
    manager.reset();
    std::unique_ptr<zelvo::AppWindow> noWindow;
    zelvo::Shutdown::run(noWindow);
    return rc;
}
