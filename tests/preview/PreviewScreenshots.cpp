// Not a test: renders the preview pages for scripts/screenshots.sh on a real X display (the video
// view needs OpenGL): the player with a frame of the demo video, the audio page and the image
// viewer, each opened by a double-click in the file browser of the main frame.
#include "Crypto.h"
#include "DemoAccount.h"
#include "DevServer.h"
#include "ScreenshotFiles.h"

#include "account/SessionStore.h"
#include "account/UserInfo.h"
#include "base/QueryCache.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ShareService.h"
#include "files/ui/FileListView.h"
#include "files/ui/FilesPage.h"
#include "net/ApiClient.h"
#include "preview/MpvPlayer.h"
#include "preview/ui/ImageViewerPage.h"
#include "preview/ui/MediaPlayerDialog.h"
#include "preview/ui/MpvVideoView.h"
#include "shell/MainFrame.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <clocale>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using namespace zelvo;

// Starts a demo server in the process, signs in through the real API client and builds the main
// frame on the services registered for it. For the video, the audio and the picture it then opens
// a folder, activates a row, waits until the viewer is ready and saves a grab of the window. The
// application's event loop is never started: waitFor pumps the events, and settle, run and
// waitListing are built on it, so nothing advances outside these calls. It asks the condition once
// more after the deadline, so a change made by the last pass still counts.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // processEvents leaves deleteLater requests pending when no event loop is running, so
        // dismissed widgets would otherwise stay among the window's children.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    // The outer limit is 100 ms longer, so the wait ends through its condition.
    waitFor([&] { return deadline.hasExpired(); }, ms + 100);
}

// Blocks until the task has a value, and throws after 20 s without one. T cannot be void, because
// the result is kept in an optional.
template <typename T> T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
    // The lambda and its task both stay in locals, because the suspended coroutine writes the
    // result through the lambda's captures.
    auto running = runner();
    waitFor([&] { return result.has_value(); }, 20000);
    if (!result)
        throw std::runtime_error("timed out");
    return std::move(*result);
}

// The listing counts as shown when the page's current table state is the widget that holds the
// list view. The extra 400 ms let the rows finish drawing before a grab.
bool waitListing(FilesPage* page) {
    const bool shown = waitFor([page] { return page->shownTableState() == page->view()->parentWidget(); });
    settle(400);
    return shown;
}

// Returns the first match, or -1 when the listing has no such name.
int rowNamed(FilesPage* page, const QString& name) {
    const auto& entries = page->shownEntries();
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i).name == name)
            return i;
    return -1;
}

// Hidden widgets of the type are passed over; null means that none is on screen yet.
template <typename T> T* shown(QWidget* window) {
    for (T* widget : window->findChildren<T*>())
        if (widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Has to follow the QApplication, which takes the locale from the environment; libmpv needs
    // the C format for numbers.
    std::setlocale(LC_NUMERIC, "C");
    theme::apply(app);
    test::ScreenshotFiles files;
    if (!files.parse(argc, argv))
        return 2;

    QTemporaryDir temp;
    // Set before the store is used, so that the run keeps its settings in the temporary folder.
    SettingsStore::setBackingFile(temp.filePath(QStringLiteral("settings.sqlite")));
    dev::DevServerOptions options;
    options.demo = true;
    options.printSmsCodes = false;
    dev::DevServer server(options);
    server.start();

    auto session = std::make_shared<SessionStore>();
    ApiClient::Options clientOptions = ApiClient::Options::serviceDefaults();
    clientOptions.baseUrl = QString::fromStdString(server.origin()) + QStringLiteral("/api");
    clientOptions.cookieDirectory = temp.filePath(QStringLiteral("cookies/"));
    // The client shares this session object, into which the tokens are saved after the sign-in.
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
    // Returns a bool only because run needs a value to wait for.
    run([&]() -> QCoro::Task<bool> {
        co_await session->save(QString::fromStdString(login.data->value("token", "")),
                               QString::fromStdString(login.data->value("refresh_token", "")));
        co_return true;
    }());
    const UserInfo user = UserInfo::fromJson((*login.data)["user"]);
    // Registered before the main frame is built, as its pages work on these services.
    ServiceRegistry& registry = ServiceRegistry::instance();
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
    if (!page || !waitListing(page)) {
        std::fprintf(stderr, "the frame shows no file browser\n");
        return 1;
    }
    // Starts from the root each time, so it does not matter which folder the last step left open.
    const auto open = [&](const QString& folder) {
        page->clickRootCrumb();
        waitListing(page);
        const int row = rowNamed(page, folder);
        if (row >= 0) {
            page->openFolder(page->shownEntries().at(row));
            waitListing(page);
        }
    };
    // The double-click of the browser, as a user gives it.
    const auto activate = [&](const QString& name) {
        const int row = rowNamed(page, name);
        if (row < 0) {
            std::fprintf(stderr, "no entry %s\n", qPrintable(name));
            return false;
        }
        page->activateRow(row);
        return true;
    };

    bool ok = true;
    open(QStringLiteral("视频"));
    if (activate(QStringLiteral("旅行记录.mp4"))) {
        MediaPlayerDialog* player = nullptr;
        // The dialog appears only after the address has arrived, so each poll looks it up again. A
        // painted frame is required too, or the grab could show an empty video area.
        ok &= waitFor([&] {
            player = shown<MediaPlayerDialog>(&window);
            return player && player->session()->isLoaded() && player->videoView()->framesPainted() > 0;
        });
        if (player && player->session()->player()) {
            player->session()->player()->seek(3000);
            settle(1500);
            // Paused so that the grab shows a still frame near the 3 s mark plus the settling
            // time.
            player->session()->player()->setPaused(true);
            settle(500);
            files.save(window.grab(), QStringLiteral("preview_video"));
            // Closed before the next step, whose search for a visible MediaPlayerDialog could
            // otherwise find this one.
            player->dismiss();
        }
    }
    open(QStringLiteral("音乐"));
    if (activate(QStringLiteral("夜曲.mp3"))) {
        MediaPlayerDialog* player = nullptr;
        ok &= waitFor([&] {
            player = shown<MediaPlayerDialog>(&window);
            return player && player->session()->isLoaded();
        });
        settle(1500);
        files.save(window.grab(), QStringLiteral("preview_audio"));
        if (player)
            player->dismiss();
    }
    open(QStringLiteral("图片"));
    if (activate(QStringLiteral("日出.png"))) {
        ImageViewerPage* viewer = nullptr;
        ok &= waitFor([&] {
            viewer = shown<ImageViewerPage>(&window);
            return viewer && !viewer->isLoading();
        });
        settle(600);
        if (viewer)
            viewer->zoomBy(1.6);
        settle(100);
        files.save(window.grab(), QStringLiteral("preview_image"));
    }
    server.stop();
    // Exit code 0 needs both the waits and the saved files to have succeeded; bad arguments end
    // with 2 further up.
    return ok && files.ok() ? 0 : 1;
}
