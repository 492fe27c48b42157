// Renders the file browser against the dev server's demo account: the root, a nested folder with
// its crumbs, search results, a selection with the action group and the folder picker.
// Usage: zelvo_files_screenshots <output folder> [<folder for small copies> <width of small copies>]
// Run through scripts/screenshots.sh, which gives it a private HOME and the offscreen platform.
#include "Crypto.h"
#include "DemoAccount.h"
#include "DevServer.h"

#include "account/SessionStore.h"
#include "account/UserInfo.h"
#include "base/QueryCache.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "shell/MainFrame.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FilesPage.h"
#include "files/ui/FolderPicker.h"
#include "net/ApiClient.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace zelvo;

QString g_output;
QString g_small;
int g_smallWidth = 800;
bool g_ok = true;

void settle(int ms = 150) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

template <typename T> T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
    auto running = runner();
    QDeadlineTimer deadline(20000);
    while (!result && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!result)
        throw std::runtime_error("timed out");
    return std::move(*result);
}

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
    const QImage small =
        shot.toImage().scaledToWidth(qMin(g_smallWidth, shot.width()), Qt::SmoothTransformation);
    const QString path = QDir(g_small).filePath(name + QStringLiteral(".png"));
    if (!small.convertToFormat(QImage::Format_RGB32).save(path, "png", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
}

QPixmap withDialog(QWidget* window, QWidget* dialog) {
    QPixmap shot = window->grab();
    const QPixmap box = dialog->grab();
    QPainter painter(&shot);
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
    const QPoint at((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 3);
    painter.setPen(QColor(0xC8, 0xCE, 0xD6));
    painter.drawRect(QRect(at, box.size()).adjusted(-1, -1, 0, 0));
    painter.drawPixmap(at, box);
    return shot;
}

// Waits until the page's listing is on screen (and its thumbnails have had a moment).
void waitListing(FilesPage* page) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        settle(50);
        if (page->shownTableState() == page->view()->parentWidget())
            break;
    }
    settle(400);
}

void openNamed(FilesPage* page, const QString& name) {
    for (const FileEntry& entry : page->shownEntries()) {
        if (entry.name == name) {
            page->openFolder(entry);
            waitListing(page);
            return;
        }
    }
    std::fprintf(stderr, "no entry %s\n", qPrintable(name));
    g_ok = false;
}

int rowNamed(FilesPage* page, const QString& name) {
    const auto& entries = page->shownEntries();
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return i;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    theme::apply(app);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [<small folder> <width>]\n", argv[0]);
        return 2;
    }
    g_output = QString::fromLocal8Bit(argv[1]);
    if (argc >= 4) {
        g_small = QString::fromLocal8Bit(argv[2]);
        g_smallWidth = QString::fromLocal8Bit(argv[3]).toInt();
        QDir().mkpath(g_small);
    }
    QDir().mkpath(g_output);

    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath(QStringLiteral("settings.json")));
    dev::DevServerOptions options;
    options.demo = true;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();

    // A client of its own, signed in as the demo account the way the sign-in page does it.
    auto session = std::make_shared<SessionStore>();
    ApiClient::Options clientOptions = ApiClient::Options::serviceDefaults();
    clientOptions.baseUrl = QString::fromStdString(server.origin()) + QStringLiteral("/api");
    clientOptions.cookieDirectory = temp.filePath(QStringLiteral("cookies/"));
    clientOptions.tokenStore = session;
    auto client = std::make_shared<ApiClient>(clientOptions);
    nlohmann::ordered_json body;
    body["phone"] = dev::kDemoPhone;
    body["password"] = dev::crypto::encryptLoginPassword(dev::kDemoPassword, dev::crypto::randomBytes(16));
    body["captcha"] = "";
    const ApiResult login = run(client->call("/base/loginPc", body, FailureFamily::Account));
    if (!login.ok() || !login.data) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    run([&]() -> QCoro::Task<bool> {
        co_await session->save(QString::fromStdString(login.data->value("token", "")),
                               QString::fromStdString(login.data->value("refresh_token", "")));
        co_return true;
    }());
    const UserInfo user = UserInfo::fromJson((*login.data)["user"]);

    ServiceRegistry& registry = ServiceRegistry::instance();
    registry.registerEager<FileService>(std::make_shared<FileService>(client));
    registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(client));
    registry.registerEager<QueryCache>(std::make_shared<QueryCache>());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Zelvo云盘"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 800);
    OverlayLayer::install(&window);
    auto* frame = new MainFrame(user, &window);
    layout->addWidget(frame);
    window.show();
    auto* page = qobject_cast<FilesPage*>(frame->currentContent());
    if (!page) {
        std::fprintf(stderr, "the frame shows no file browser\n");
        return 1;
    }
    waitListing(page);
    save(window.grab(), QStringLiteral("files_root"));

    openNamed(page, QStringLiteral("文档"));
    openNamed(page, QStringLiteral("归档"));
    openNamed(page, QStringLiteral("2023"));
    save(window.grab(), QStringLiteral("files_nested"));

    page->clickRootCrumb();
    waitListing(page);
    openNamed(page, QStringLiteral("图片"));
    page->submitSearch(QStringLiteral("报表"));
    waitListing(page);
    save(window.grab(), QStringLiteral("files_search"));

    page->clickRootCrumb();
    waitListing(page);
    openNamed(page, QStringLiteral("图片"));
    const int first = rowNamed(page, QStringLiteral("日出.png"));
    page->selectRow(first);
    page->view()->setHoverRow(rowNamed(page, QStringLiteral("海边.png")));
    settle(200);
    save(window.grab(), QStringLiteral("files_selection"));

    page->toggleRow(rowNamed(page, QStringLiteral("森林.png")));
    FolderPicker* picker = page->openPicker(true);
    QDeadlineTimer deadline(10000);
    while (picker && (picker->isLoading() || picker->folders().isEmpty()) && !deadline.hasExpired())
        settle(50);
    settle(300);
    if (picker) {
        save(withDialog(&window, picker), QStringLiteral("files_picker"));
        picker->reject();
    }
    settle();
    server.stop();
    return g_ok ? 0 : 1;
}
