// Renders the update offer and the "应用更新" dialog (downloading at 50.0 %, failed) into PNG files
// for scripts/screenshots.sh, with the release served by an in-process dev server.
// Usage: zelvo_update_screenshots <output folder> [<folder for small copies> <width of small copies>]
#include "ScreenshotFiles.h"
#include "TestSupport.h"
#include "update/ui/UpdateChecker.h"
#include "update/ui/UpdateDialog.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include "DevServer.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace zelvo;

test::ScreenshotFiles g_files;

void save(const QPixmap& shot, const QString& name) {
    g_files.save(shot, name);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!g_files.parse(argc, argv))
        return 2;
    theme::apply(app);

    dev::DevServer server(dev::DevServerOptions{.printSmsCodes = false});
    server.start();
    server.publishRelease("linux", "2.2.0",
                          "1. 新增文件夹上传\n2. 传输列表支持批量操作\n3. 修复若干已知问题，提升稳定性",
                          std::string(64 * 1024, 'z'));
    const std::string installer = "/cdn/client/linux/2.2.0/zelvodisk_2.2.0_installer.deb";
    // Held back, so that the dialog waits in its downloading state while the progress is shown.
    server.injectFault(installer, {.delayMs = 60000, .times = 1});

    QWidget window;
    window.setWindowTitle(QStringLiteral("Zelvo云盘"));
    window.resize(1280, 800);
    auto* layout = new QVBoxLayout(&window);
    auto* page = new QLabel(QStringLiteral("全部文件"), &window);
    page->setFont(theme::font(20, true));
    page->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(page);
    OverlayLayer::install(&window);
    window.show();
    test::spin(200);

    QTemporaryDir folder;
    UpdateOptions options;
    const QString origin = QString::fromStdString(server.origin());
    options.releaseCdn = origin + QStringLiteral("/cdn");
    options.website = origin + QStringLiteral("/site");
    options.installerFolder = folder.filePath(QStringLiteral("update"));
    options.launch = [](const QString&) -> std::optional<QString> {
        return QStringLiteral("not in a screenshot");
    };
    options.exitClient = [] {};
    options.openUrl = [](const QUrl&) { return true; };

    test::await(UpdateChecker::checkForUpdate(&window, options));
    ConfirmDialog* offer = OverlayLayer::currentConfirm();
    if (!offer) {
        std::fprintf(stderr, "no update offer\n");
        return 1;
    }
    test::spin(200);
    save(window.grab(), QStringLiteral("update_offer"));

    offer->accept();
    auto* dialog = window.findChild<UpdateDialog*>();
    if (!dialog || !test::waitUntil([&] { return dialog->state() == UpdateDialog::State::Downloading; })) {
        std::fprintf(stderr, "the update dialog did not start its download\n");
        return 1;
    }
    dialog->reportProgress(0.5);
    test::spin(200);
    save(window.grab(), QStringLiteral("update_progress"));

    // The held-back answer ends when the server stops: the download fails.
    server.stop();
    if (!test::waitUntil([&] { return dialog->hasFailed(); }, 10000)) {
        std::fprintf(stderr, "the update dialog did not fail\n");
        return 1;
    }
    test::spin(200);
    save(window.grab(), QStringLiteral("update_failed"));
    return g_files.ok() ? 0 : 1;
}
