// Whole-job figures of the media preview against the dev server on loopback:
//   1. from the double-click on a 1080p H.264 clip in the file browser to the first video frame
//      painted by the player page, beside the same clip opened by the mpv program (the time to
//      its "playing" line, which mpv prints once the first frame is shown), interleaved, 5 runs
//      each unless a count is given; prints every time, median and minimum of both, and the
//      ratio of the medians;
//   2. a player that starts in the middle of the clip (a stored position): which byte ranges it
//      asks for and how much of the file the server sent, against the file's size.
// The clip is about 200 MB (20 s at 80 Mbit/s), made by ffmpeg at the start.
// Run it from the optimised build (cmake --preset bench) with a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bin/bench_preview [runs]
#include "BenchLoop.h"
#include "SignIn.h"
#include "Crypto.h"
#include "DevServer.h"
#include "FileStore.h"

#include "account/SessionStore.h"
#include "base/QueryCache.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "files/ActionFlow.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileListView.h"
#include "files/ui/FilesPage.h"
#include "widgets/ThumbnailLoader.h"
#include "net/ApiClient.h"
#include "preview/MediaEngine.h"
#include "preview/MpvPlayer.h"
#include "preview/ui/MediaPlayerDialog.h"
#include "preview/ui/MpvVideoView.h"
#include "preview/ui/PreviewLauncher.h"
#include "widgets/OverlayLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <vector>

using namespace zelvo;
using bench::await;
using bench::waitUntil;

namespace {

class NoFeedback : public ActionFeedback {
public:
    void showLoading(const QString&) override {}
    void dismissLoading() override {}
    void showNotice(const QString& text) override { std::printf("notice: %s\n", qPrintable(text)); }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QByteArray makeClip(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(
        "ffmpeg",
        {"-v",        "error",      "-nostdin", "-y",
         "-f",        "lavfi",      "-i",       "testsrc2=size=1920x1080:rate=25,noise=alls=30:allf=t",
         "-f",        "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",        "20",         "-c:v",     "libx264",
         "-preset",   "ultrafast",  "-b:v",     "80M",
         "-maxrate",  "80M",        "-bufsize", "16M",
         "-pix_fmt",  "yuv420p",    "-c:a",     "aac",
         "-movflags", "+faststart", path});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::printf("ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return {};
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The mpv program on the same address: milliseconds from its start to its "playing" line.
double mpvFirstFrame(const QString& url) {
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    bool shown = false;
    double ms = -1;
    QObject::connect(&mpv, &QProcess::readyRead, [&] {
        while (mpv.canReadLine()) {
            if (mpv.readLine().contains("ZELVO_FIRST_FRAME") && !shown) {
                shown = true;
                ms = double(clock.nsecsElapsed()) / 1e6;
            }
        }
    });
    clock.start();
    // --gpu-sw: mpv refuses a software OpenGL (Xvfb's Mesa) unless told; the client's view draws
    // on the same renderer.
    mpv.start("mpv", {"--no-config", "--vo=gpu", "--gpu-sw=yes", "--ao=null", "--hwdec=no",
                      "--geometry=1280x720", "--cache=yes", "--demuxer-max-bytes=128MiB",
                      "--demuxer-max-back-bytes=128MiB", "--term-playing-msg=ZELVO_FIRST_FRAME", url});
    waitUntil([&] { return shown || mpv.state() == QProcess::NotRunning; });
    mpv.kill();
    mpv.waitForFinished(5000);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    MediaEngine::initialize();
    QTemporaryDir temp;
    SettingsStore::setBackingFile(temp.filePath("settings.sqlite"));

    std::printf("making the clip...\n");
    std::fflush(stdout);
    const QByteArray clip = makeClip(temp.filePath("clip.mp4"));
    if (clip.isEmpty())
        return 1;

    dev::DevServerOptions serverOptions;
    serverOptions.printSmsCodes = false;
    serverOptions.dataDir = temp.filePath("server").toStdString();
    serverOptions.workerNiceness = bench::serverNiceness();
    dev::DevServer server(serverOptions);
    server.start();
    const std::string phone = "13900000098";
    const std::string password = "bench-pw-98";
    server.createUser(phone, password);
    const std::int64_t user = *server.userId(phone);
    const dev::FileNode node =
        server.files().createFile(user, std::nullopt, "演示1080p.mp4", clip.toStdString());
    const QString id = QString::number(node.id);

    auto session = std::make_shared<SessionStore>();
    const auto client = bench::signIn(server, phone, password, temp.filePath("cookies/"), session);
    if (!client) {
        std::printf("sign-in failed\n");
        return 1;
    }
    auto files = std::make_shared<FileService>(client);

    // The browser in a window, as the client shows it.
    QWidget window;
    window.resize(1280, 800);
    OverlayLayer::install(&window);
    QueryCache cache;
    NoFeedback feedback;
    FilesPage::Services services;
    services.files = files;
    services.directLinks = std::make_shared<DirectLinkService>(client);
    services.cache = &cache;
    services.feedback = &feedback;
    services.userId = QString::number(user);
    ThumbnailLoader thumbnails(nullptr, temp.filePath("thumbs"));
    services.thumbnails = &thumbnails;
    auto* page = new FilesPage(services, &window);
    page->setGeometry(window.rect());
    window.show();
    PreviewLauncher::Options launchOptions;
    launchOptions.playback.player.audioOutput = QStringLiteral("null");
    PreviewLauncher launcher(files, &window, launchOptions);
    QObject::connect(page, &FilesPage::previewRequested, &launcher,
                     [&](const FileEntry& entry) { launcher.preview(entry, page->shownEntries()); });
    waitUntil([&] { return !page->shownEntries().isEmpty(); });

    const ApiResult info = await(files->getFileInfo(id));
    const QString url = QString::fromStdString(info.data->value("video", ""));
    SettingsStore* store = await(SettingsStore::open());

    std::vector<double> client_ms, mpv_ms;
    for (int run = 0; run < runs; ++run) {
        // Each run from the start of the clip.
        await(store->remove(settings::kProgress(id)));
        await(store->remove(settings::kVideoProgress(id)));
        const QRect row = page->view()->visualRect(page->model()->index(0, 0));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseDClick(page->view()->viewport(), Qt::LeftButton, {}, row.center());
        // Where the time goes: the page opened (the address known), the file open in the engine,
        // the first frame. The open is not seen when it came before the bench saw the page.
        double openAt = -1;
        waitUntil([&] { return launcher.openPlayer() != nullptr; });
        const double pageAt = double(clock.nsecsElapsed()) / 1e6;
        MediaPlayerDialog* dialog = launcher.openPlayer();
        waitUntil(
            [&] { return dialog->session()->player() != nullptr || dialog->session()->isLoadFailed(); });
        if (MpvPlayer* player = dialog->session()->player())
            QObject::connect(player, &MpvPlayer::loadedChanged,
                             [&] { openAt = double(clock.nsecsElapsed()) / 1e6; });
        waitUntil([&] { return dialog->videoView()->framesPainted() > 0; });
        client_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (openAt >= 0)
            std::printf("  client phases: page open %.1f ms, file open %.1f ms\n", pageAt, openAt);
        else
            std::printf("  client phases: page open %.1f ms (file open not seen)\n", pageAt);
        launcher.openPlayer()->dismiss();
        waitUntil([&] { return launcher.openPlayer() == nullptr; });

        mpv_ms.push_back(mpvFirstFrame(url));
        std::printf("run %d: client %.1f ms, mpv %.1f ms\n", run + 1, client_ms.back(), mpv_ms.back());
        std::fflush(stdout);
    }
    const double clientMedian = median(client_ms);
    const double mpvMedian = median(mpv_ms);
    std::printf("double-click to first frame, 1080p H.264 (%.0f MB), %d runs:\n", clip.size() / 1e6, runs);
    std::printf("  client: median %.1f ms, min %.1f ms\n", clientMedian,
                *std::min_element(client_ms.begin(), client_ms.end()));
    std::printf("  mpv:    median %.1f ms, min %.1f ms\n", mpvMedian,
                *std::min_element(mpv_ms.begin(), mpv_ms.end()));
    std::printf("  ratio client / mpv of the medians: %.2f\n", clientMedian / mpvMedian);

    // A start in the middle (a stored position): the player asks for the bytes there.
    await(store->set(settings::kProgress(id), qint64(10000)));
    server.clearRequests();
    const std::uint64_t servedBefore = server.files().servedBytes();
    const QRect row = page->view()->visualRect(page->model()->index(0, 0));
    QTest::mouseDClick(page->view()->viewport(), Qt::LeftButton, {}, row.center());
    waitUntil([&] { return launcher.openPlayer() && launcher.openPlayer()->session()->isLoaded(); });
    MpvPlayer* player = launcher.openPlayer()->session()->player();
    waitUntil([&] { return player->position() > 10500; });
    const std::uint64_t served = server.files().servedBytes() - servedBefore;
    std::printf("start at 10 s of 20 s: requests for the clip and their ranges:\n");
    for (const auto& request : server.requests())
        if (request.path.rfind("/download/", 0) == 0)
            std::printf("  GET %s\n", request.header("Range").value_or("(no Range)").c_str());
    std::printf("  sent %.1f MB of the file's %.1f MB by the time playback passed 10.5 s\n", served / 1e6,
                clip.size() / 1e6);
    launcher.openPlayer()->dismiss();
    waitUntil([&] { return launcher.openPlayer() == nullptr; });
    delete page;
    server.stop();
    return 0;
}
