// Renders the download lists and the 设置 dialog with real downloads from an in-process dev
// server: the running list with progress, a paused task and a locked control, the finished list,
// and the dialog over the window.
// Usage: zelvo_download_screenshots <output folder> [<folder for small copies> <width of small copies>]
// Run through scripts/screenshots.sh, which gives it a private HOME and the offscreen platform.
#include "Crypto.h"
#include "TestSupport.h"
#include "DevServer.h"
#include "FileStore.h"

#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/download/ui/DownloadListModel.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/download/ui/SettingsDialog.h"

#include "account/SessionStore.h"
#include "base/SettingsStore.h"
#include "embedding/PluginHost.h"
#include "files/FileService.h"
#include "net/ApiClient.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace {

using namespace zelvo;

// Set once by main from the arguments, before the first call to save.
QString g_output;
// Empty means no small copies; main fills it only when both a folder and a width are given.
QString g_small;
int g_smallWidth = 800;
// Turns false at the first image that cannot be written or shown and never back, so the remaining
// pictures are still made and the exit code reports the miss.
bool g_ok = true;

// Swallows what the manager would tell the user, so no loading state or notice gets into a
// picture.
class NoFeedback : public DownloadFeedback {
public:
    void showLoading(const QString&) override {}
    void dismissLoading() override {}
    void showNotice(const QString&) override {}
    void showLongNotice(const QString&, int) override {}
};

// A fixed wait for changes main has no condition for, such as a page's first layout; where there
// is a condition, settleUntil is used.
void settle(int ms) {
    test::spin(ms);
}

bool settleUntil(const std::function<bool()>& done, int ms = 30000) {
    return test::waitUntil(done, ms);
}

// Turns a coroutine into a blocking step, so the calls in main run strictly one after another;
// 30000 ms is the limit it hands on.
template <typename T> T run(QCoro::Task<T>&& task) {
    return test::await(std::move(task), 30000);
}

// Writes the full picture and then, if asked, the small copy. When the full one fails, the small
// one is not attempted.
void save(const QPixmap& shot, const QString& name) {
    const QString full = QDir(g_output).filePath(name + QStringLiteral(".png"));
    if (!shot.save(full)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(full));
        g_ok = false;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(full), shot.width(), shot.height());
    if (g_small.isEmpty())
        return;
    // Only ever shrinks: at width 800 a 1000x560 shot becomes 800x448, while one 600 wide stays
    // 600.
    const QImage small = shot.toImage().scaledToWidth(qMin(g_smallWidth, shot.width()), Qt::SmoothTransformation);
    // RGB32 drops the alpha channel. PNG is lossless, so a quality of 9 costs no detail; Qt takes
    // a low value as a request for stronger compression.
    if (!small.convertToFormat(QImage::Format_RGB32).save(QDir(g_small).filePath(name + ".png"), "png", 9))
        g_ok = false;
}

// Composes the picture from two separate grabs. The shade goes on before the box, so the window is
// dimmed and the dialog keeps its own colours.
QPixmap withDialog(QWidget* window, QWidget* dialog) {
    QPixmap shot = window->grab();
    const QPixmap box = dialog->grab();
    QPainter painter(&shot);
    // Black at 60 of 255 darkens by about a quarter: white ends up near 195.
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
    // Centred across, with a third of the free height above: a box 260 high in a window of 560
    // gets 100 above and 200 below.
    const QPoint at((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 3);
    painter.drawPixmap(at, box);
    return shot;
}

// Gives the manager the entry it expects for a file made directly in the server's store. The
// numeric id becomes text, and the category number is cast as it is, so both sides must number
// categories alike.
FileEntry entryOf(const dev::FileNode& node) {
    FileEntry e;
    e.id = QString::number(node.id);
    e.name = QString::fromStdString(node.name);
    e.type = EntryType::File;
    e.size = node.size;
    e.category = FileCategory(node.category);
    return e;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [<small folder> <width>]\n", argv[0]);
        return 64;
    }
    g_output = QString::fromLocal8Bit(argv[1]);
    // argc counts the program name, so this needs all three arguments; a small folder without a
    // width is ignored.
    if (argc >= 4) {
        g_small = QString::fromLocal8Bit(argv[2]);
        g_smallWidth = QString::fromLocal8Bit(argv[3]).toInt();
        QDir().mkpath(g_small);
    }
    QDir().mkpath(g_output);
    theme::apply(app);
    QTemporaryDir temp;
    // Set before the session and the manager exist, so the run keeps its settings in a file that
    // goes away with the temporary folder.
    SettingsStore::setBackingFile(temp.filePath("settings.sqlite"));

    dev::DevServerOptions serverOptions;
    serverOptions.printSmsCodes = false;
    dev::DevServer server(serverOptions);
    server.start();
    server.createUser("13900000088", "shots-pw-88");
    const std::int64_t user = *server.userId("13900000088");
    auto session = std::make_shared<SessionStore>();
    ApiClient::Options options = ApiClient::Options::serviceDefaults();
    options.baseUrl = QString::fromStdString(server.origin()) + "/api";
    // The client and this function share one session object: the token saved after the login is
    // the one later calls find.
    options.tokenStore = session;
    options.cookieDirectory = temp.filePath("cookies/");
    auto client = std::make_shared<ApiClient>(options);
    nlohmann::ordered_json login;
    login["phone"] = "13900000088";
    login["password"] = dev::crypto::encryptLoginPassword("shots-pw-88", dev::crypto::randomBytes(16));
    login["captcha"] = "";
    const ApiResult signedIn = run(client->call("/base/loginPc", login, FailureFamily::Account));
    run(session->save(QString::fromStdString(signedIn.data->value("token", "")), QString()));

    QWidget window;
    window.resize(1000, 560);
    OverlayLayer::install(&window);
    embedding::PluginHost host(&window);
    for (const auto& plugin : embedding::PluginHost::bundledPlugins())
        if (plugin.name == "aria2link")
            host.loadPlugin(plugin, QCoreApplication::applicationDirPath());
    // The manager is given references to this and to the feedback. Both are declared before it and
    // therefore destroyed after it.
    Aria2Client aria2(host.messenger());
    NoFeedback feedback;
    DownloadManager::Options managerOptions;
    managerOptions.defaultDirectory = temp.filePath("Zelvo云盘下载");
    DownloadManager manager(aria2, client, std::make_shared<FileService>(client), &feedback, managerOptions);
    run(manager.start());
    // start() finishing does not mean the engine runs, so that is asked separately.
    if (!manager.engineReady()) {
        std::fprintf(stderr, "the download engine did not start\n");
        return 1;
    }

    // Finished first: a few small files.
    std::string small(300 * 1024, 'x');
    for (const char* name : {"会议纪要.docx", "季度报表.xlsx", "旅行照片.zip"})
        run(manager.downloadEntry(entryOf(server.files().createFile(user, std::nullopt, name, small))));
    // Both lists are checked, so the pictures start with three finished tasks and nothing left
    // running.
    settleUntil([&] { return manager.completedTasks().size() >= 3 && manager.activeTasks().isEmpty(); });

    // Running: four large files at a limited speed, one paused, one with its control locked.
    run(manager.setSpeedLimit(3 * 1024 * 1024));
    std::string large(96 * 1024 * 1024, 'y');
    for (const char* name : {"产品演示视频.mp4", "设计稿合集.psd", "项目备份-2024.tar.gz", "安装包.dmg"})
        run(manager.downloadEntry(entryOf(server.files().createFile(user, std::nullopt, name, large))));
    // Asks for received bytes as well as the status, so the rows show real progress. Three of four
    // are enough; the last may still be waiting.
    settleUntil([&] {
        int downloading = 0;
        for (const auto& r : manager.activeTasks())
            downloading += r.status == DownloadStatus::downloading && r.downloadedBytes > 0;
        return downloading >= 3;
    });
    run(manager.pauseTask(manager.activeTasks().back().taskId));
    settle(2500);

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* running = new DownloadListPage(&manager, DownloadListPage::Kind::Running);
    layout->addWidget(running);
    window.show();
    // The press comes before the page's clock is moved, so the page sees about three seconds pass
    // since it.
    running->pressPauseResume(1);
    running->setNow(QDateTime::currentDateTime().addSecs(3));
    settle(300);
    save(window.grab(), QStringLiteral("downloads_running"));

    // Deleting the page also takes it out of the layout, leaving the whole window to the next one.
    delete running;
    auto* finished = new DownloadListPage(&manager, DownloadListPage::Kind::Finished);
    layout->addWidget(finished);
    settle(300);
    save(window.grab(), QStringLiteral("downloads_finished"));

    // May give no dialog; that counts as a failed picture instead of ending in a null grab.
    SettingsDialog* dialog = SettingsDialog::showFor(&manager, &window);
    settle(300);
    if (dialog)
        save(withDialog(&window, dialog), QStringLiteral("settings_dialog"));
    else
        g_ok = false;
    server.stop();
    return g_ok ? 0 : 1;
}
