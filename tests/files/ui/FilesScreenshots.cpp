// Renders the file browser against the dev server's demo account: the root, a nested folder with
// its crumbs, a long folder with its scrollbar, search results, a selection with the action
// group, the folder picker and an empty folder; then the share dialog and its result, the share
// list and the recycle bin.
// Usage: zelvo_files_screenshots <output folder> [<folder for small copies> <width of small copies>]
// Run through scripts/screenshots.sh, which gives it a private HOME and the offscreen platform.
#include "Crypto.h"
#include "DemoAccount.h"
#include "DevServer.h"
#include "FileStore.h"
#include "ShareStore.h"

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
#include "files/ShareService.h"
#include "files/ui/RecordListPage.h"
#include "files/ui/RecycleBinPage.h"
#include "files/ui/ShareDialog.h"
#include "files/ui/ShareResultDialog.h"
#include "files/ui/SharesPage.h"
#include "files/ui/OverlayFeedback.h"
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
// While this stays empty, save() writes no small copies.
QString g_small;
int g_smallWidth = 800;
// Cleared by a failed write, a missing entry, a failed share or an unexpected page. The run goes
// on to the remaining shots, and main() turns the flag into the exit code at the end.
bool g_ok = true;

// Runs the event loop by hand for the given time, since main() never enters exec(). The loop goes
// on until the deadline even when the queue is empty, which leaves timers and network replies time
// to arrive.
void settle(int ms = 150) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running exec(), processEvents() does not carry out deleteLater() calls made at
        // this level, so they are delivered explicitly.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Turns a coroutine into a blocking call: the wrapper starts at once, and events are pumped until
// it has stored a value. T cannot be void because the value sits in an optional, so callers wrap
// void coroutines in one that returns bool. A task that throws leaves the optional empty and
// therefore ends in the timeout.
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

// Writes the full-size PNG first. If that fails, the small copy is skipped too.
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
    // The smaller of the two widths is used so that a shot is never enlarged: with a limit of 800,
    // a 1280-pixel shot shrinks to 800 and a 640-pixel one stays at 640. The height follows in
    // proportion.
    const QImage small =
        shot.toImage().scaledToWidth(qMin(g_smallWidth, shot.width()), Qt::SmoothTransformation);
    const QString path = QDir(g_small).filePath(name + QStringLiteral(".png"));
    // RGB32 drops the alpha channel. For PNG the low quality value only means stronger
    // compression, with no loss of detail.
    if (!small.convertToFormat(QImage::Format_RGB32).save(path, "png", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
}

// Grabs window and dialog separately and paints one over the other, so the picture does not depend
// on a window manager placing them.
QPixmap withDialog(QWidget* window, QWidget* dialog) {
    QPixmap shot = window->grab();
    const QPixmap box = dialog->grab();
    QPainter painter(&shot);
    // The veil goes on before the dialog is drawn, so only the window behind it is darkened.
    painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
    // Centred across, but with a third of the spare height above: a 480x300 dialog on a 1280x800
    // window lands at (400, 166).
    const QPoint at((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 3);
    painter.setPen(QColor(0xC8, 0xCE, 0xD6));
    // drawRect() with a one-pixel pen covers one pixel more than the rectangle's width and height.
    // Moving only the top left corner out by one therefore puts the line just outside the dialog
    // on all four sides.
    painter.drawRect(QRect(at, box.size()).adjusted(-1, -1, 0, 0));
    painter.drawPixmap(at, box);
    return shot;
}

// Waits until the page's listing is on screen (and its thumbnails have had a moment).
void waitListing(FilesPage* page) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Events run before the first check, so a navigation that was just requested can begin
        // before the old table is taken for the new one.
        settle(50);
        // The view's parent is the state that holds the table. If it does not appear within ten
        // seconds, the function still returns and the shot shows whatever is there.
        if (page->shownTableState() == page->view()->parentWidget())
            break;
    }
    settle(400);
}

// Looks only in the listing now on screen, so the caller must have waited for it. A missing name
// leaves the page where it is and marks the run as failed.
void openNamed(FilesPage* page, const QString& name) {
    for (const FileEntry& entry : page->shownEntries()) {
        if (entry.name == name) {
            page->openFolder(entry);
            waitListing(page);
            // Leaves the loop at once, because opening the folder can replace the entries being
            // iterated.
            return;
        }
    }
    std::fprintf(stderr, "no entry %s\n", qPrintable(name));
    g_ok = false;
}

// Waits until a list page shows its rows (or its empty state).
void waitList(RecordListPage* page) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        settle(50);
        // Either state ends the wait, so an empty list does not use up the ten seconds.
        if (page->shownTableState() == page->listState() || page->shownTableState() == page->emptyState())
            break;
    }
    settle(300);
}

// Shares and deleted entries for the demo account, so that those pages have rows to show.
void seedSharesAndBin(dev::DevServer& server) {
    const auto user = server.userId(dev::kDemoPhone);
    if (!user)
        return;
    dev::FileStore& files = server.files();
    auto& shares = server.shares();
    // The root is listed before the entries for the bin are created, so the shares below point at
    // files that stay in place.
    const auto first = files.list(*user, std::nullopt, 1, 50);
    std::vector<std::int64_t> fileIds;
    for (const auto& node : first.items)
        if (node.type == 1)
            fileIds.push_back(node.id);
    // The shares use indexes 0 to 2, so with fewer than three files none are created.
    if (fileIds.size() >= 3) {
        shares.create(*user, "欢迎使用.txt", {fileIds[0]}, 999, 1, "k3Xp");
        shares.create(*user, "封面.png", {fileIds[1]}, 7, 0, "");
        const auto old = shares.create(*user, "数据.bin", {fileIds[2]}, 1, 2, "2024abc");
        // Replaces the expiry set at creation with a past date, so this row is an expired share.
        shares.setExpiredAt(old.id, "2024-01-01T00:00:00Z");
        const auto refused = shares.create(*user, "封面.png...等2个文件", {fileIds[1], fileIds[2]}, 30, 1, "Q7m2");
        shares.setStatus(refused.id, 3);
    }
    for (const char* name : {"旧报告.docx", "草稿.txt", "截图.png", "会议纪要.md"}) {
        const auto node = files.createFile(*user, std::nullopt, name, std::string(2048, 'x'));
        files.trash(*user, {node.id});
    }
    // The folder is trashed by its own id after a file was put in it. With the four files above,
    // that makes five separate trash calls.
    const auto folder = files.createFolder(*user, std::nullopt, "旧项目");
    files.createFile(*user, folder.id, "说明.txt", "x");
    files.trash(*user, {folder.id});
    // Not trashed: main() opens this folder for the empty-state shot.
    files.createFolder(*user, std::nullopt, "空文件夹");
}

// The position in shownEntries() serves as the row number for the page and its view. The result is
// -1 when the name is absent.
int rowNamed(FilesPage* page, const QString& name) {
    const auto& entries = page->shownEntries();
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return i;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // QApplication removes the options Qt itself understands from argc and argv, so the checks
    // below count only this program's arguments.
    QApplication app(argc, argv);
    theme::apply(app);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [<small folder> <width>]\n", argv[0]);
        return 2;
    }
    g_output = QString::fromLocal8Bit(argv[1]);
    // Small copies need both the folder and the width; a folder given alone is ignored.
    if (argc >= 4) {
        g_small = QString::fromLocal8Bit(argv[2]);
        g_smallWidth = QString::fromLocal8Bit(argv[3]).toInt();
        QDir().mkpath(g_small);
    }
    QDir().mkpath(g_output);

    // Holds the settings and cookies of this run and is deleted with them on exit. Being declared
    // before the server and the client, it outlives both.
    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath(QStringLiteral("settings.json")));
    dev::DevServerOptions options;
    options.demo = true;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();
    seedSharesAndBin(server);

    // A client of its own, signed in as the demo account the way the sign-in page does it.
    auto session = std::make_shared<SessionStore>();
    ApiClient::Options clientOptions = ApiClient::Options::serviceDefaults();
    clientOptions.baseUrl = QString::fromStdString(server.origin()) + QStringLiteral("/api");
    clientOptions.cookieDirectory = temp.filePath(QStringLiteral("cookies/"));
    // The client keeps its tokens in this session, so what is saved after sign-in serves the later
    // calls.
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
    // The temporary lambda lives until run() returns, which keeps its captured references valid
    // while the coroutine is suspended.
    run([&]() -> QCoro::Task<bool> {
        co_await session->save(QString::fromStdString(login.data->value("token", "")),
                               QString::fromStdString(login.data->value("refresh_token", "")));
        co_return true;
    }());
    const UserInfo user = UserInfo::fromJson((*login.data)["user"]);

    ServiceRegistry& registry = ServiceRegistry::instance();
    // The services share the one signed-in client and are registered before the frame is built.
    registry.registerEager<FileService>(std::make_shared<FileService>(client));
    registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(client));
    registry.registerEager<ShareService>(std::make_shared<ShareService>(client));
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

    // Each call searches the folder opened by the one before, so the order is the path itself.
    openNamed(page, QStringLiteral("文档"));
    openNamed(page, QStringLiteral("归档"));
    openNamed(page, QStringLiteral("2023"));
    save(window.grab(), QStringLiteral("files_nested"));

    // A folder longer than the window: the columns stay under their titles beside the scrollbar.
    page->clickRootCrumb();
    waitListing(page);
    openNamed(page, QStringLiteral("批量文件"));
    save(window.grab(), QStringLiteral("files_scrollbar"));

    page->clickRootCrumb();
    waitListing(page);
    openNamed(page, QStringLiteral("空文件夹"));
    save(window.grab(), QStringLiteral("files_empty"));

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
    // The hover is set directly, as no mouse pointer is involved, and on another row, so that both
    // looks appear in one shot.
    page->view()->setHoverRow(rowNamed(page, QStringLiteral("海边.png")));
    settle(200);
    save(window.grab(), QStringLiteral("files_selection"));

    page->toggleRow(rowNamed(page, QStringLiteral("森林.png")));
    FolderPicker* picker = page->openPicker(true);
    QDeadlineTimer deadline(10000);
    // Waits for folders as well as for the end of loading, so the picker is not caught before it
    // has rows.
    while (picker && (picker->isLoading() || picker->folders().isEmpty()) && !deadline.hasExpired())
        settle(50);
    settle(300);
    if (picker) {
        save(withDialog(&window, picker), QStringLiteral("files_picker"));
        picker->reject();
    }
    settle();

    // The share dialog for one file, then the result of sharing it.
    page->clickRootCrumb();
    waitListing(page);
    const int shared = rowNamed(page, QStringLiteral("欢迎使用.txt"));
    if (shared >= 0) {
        auto* dialog = new ShareDialog(page->shownEntries()[shared].name, {page->shownEntries()[shared].id},
                                       registry.get<FileService>(), OverlayFeedback::instance(), &window);
        dialog->show();
        settle(200);
        save(withDialog(&window, dialog), QStringLiteral("share_dialog"));
        // Confirms without a click and blocks until the request is done; an empty result()
        // afterwards means that no share was made.
        run([&]() -> QCoro::Task<bool> {
            co_await dialog->confirm();
            co_return true;
        }());
        settle(200);
        if (dialog->result()) {
            ShareResultDialog result(dialog->result()->shareUrl, dialog->result()->extractCode,
                                     OverlayFeedback::instance(), &window);
            result.show();
            settle(200);
            save(withDialog(&window, &result), QStringLiteral("share_result"));
            result.close();
        } else {
            std::fprintf(stderr, "sharing failed\n");
            g_ok = false;
        }
        delete dialog;
        settle(3200); // the notice of the share goes away
    }

    frame->selectPage(1);
    if (auto* shares = qobject_cast<SharesPage*>(frame->currentContent())) {
        waitList(shares);
        shares->toggleRow(1);
        settle(100);
        save(window.grab(), QStringLiteral("shares_list"));
    } else {
        std::fprintf(stderr, "the frame shows no share list\n");
        g_ok = false;
    }

    frame->selectPage(3);
    if (auto* bin = qobject_cast<RecycleBinPage*>(frame->currentContent())) {
        waitList(bin);
        bin->toggleRow(0);
        // Row 2 exists because the seeding put several entries in the bin; row 0 is toggled so
        // that the shot shows both states.
        bin->view()->setHoverRow(2);
        settle(100);
        save(window.grab(), QStringLiteral("recycle_bin"));
    } else {
        std::fprintf(stderr, "the frame shows no recycle bin\n");
        g_ok = false;
    }

    server.stop();
    return g_ok ? 0 : 1;
}
