// Renders the client's main screens into PNG files: the sign-in page (wide and narrow), the main
// frame with the account summary, the account menu, the "我的信息" dialog, an agreement page, the
// tray menu and the close confirmation.
// Usage: zelvo_screenshots <output folder> [<folder for small copies> <width of small copies>]
// Run through scripts/screenshots.sh, which gives it a private HOME and the offscreen platform.
#include "account/AuthState.h"
#include "account/ui/AgreementPage.h"
#include "account/ui/ProfileDialog.h"
#include "account/ui/SignInPage.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "base/TransferCounts.h"
#include "desktop/TrayIcon.h"
#include "desktop/WindowController.h"
#include "shell/MainFrame.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "shell/Startup.h"
#include "widgets/Theme.h"

#include "ScreenshotFiles.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <clocale>
#include <cstdio>

namespace {

using namespace zelvo;

test::ScreenshotFiles g_files;

void settle(int ms = 150) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void save(const QPixmap& shot, const QString& name) {
    g_files.save(shot, name);
}

// A top-level window standing in for the client's window, with the overlay layer on it.
std::unique_ptr<QWidget> makeWindow(QSize size) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Zelvo云盘"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(size);
    OverlayLayer::install(window.get());
    return window;
}

// The window with a dialog drawn over it, centred, the way a window manager would show it.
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

UserInfo demoUser() {
    constexpr qint64 kGiB = 1LL << 30;
    UserInfo user;
    user.id = QStringLiteral("100001");
    user.phone = QStringLiteral("13800138000");
    user.nickname = QStringLiteral("Zelvo体验用户");
    user.store = 2048 * kGiB;
    user.usedStore = 386 * kGiB + 512LL * 1024 * 1024;
    user.vusedStore = 12 * kGiB;
    user.susedStore = 57 * kGiB + 300LL * 1024 * 1024;
    user.vipEndTime = QStringLiteral("2027-06-30T23:59:59+08:00");
    user.svipEndTime = QStringLiteral("2027-12-31T23:59:59+08:00");
    return user;
}

void signInPages() {
    Startup::registerServices();
    std::shared_ptr<AuthState> auth = ServiceRegistry::instance().get<AuthState>();
    QDeadlineTimer deadline(10000);
    while (auth->loading() && !deadline.hasExpired())
        settle(50);
    auto window = makeWindow(QSize(1280, 800));
    auto* page = new SignInPage(auth, window.get());
    window->layout()->addWidget(page);
    window->show();
    settle(300);
    save(window->grab(), QStringLiteral("signin_wide"));
    window->resize(460, 760);
    settle(300);
    save(window->grab(), QStringLiteral("signin_narrow"));
    page->switchMode(SignInPage::Mode::Register);
    window->resize(1280, 800);
    settle(300);
    save(window->grab(), QStringLiteral("register_wide"));
}

void mainFrame() {
    auto window = makeWindow(QSize(1280, 800));
    auto* frame = new MainFrame(demoUser(), window.get());
    window->layout()->addWidget(frame);
    window->show();
    settle(300);
    save(window->grab(), QStringLiteral("main_frame"));

    frame->openAccountMenu();
    settle(200);
    save(window->grab(), QStringLiteral("account_menu"));
    frame->closeAccountMenu();
    settle();

    ProfileDialog* dialog = ProfileDialog::showFor(demoUser(), frame);
    settle(300);
    save(withDialog(window.get(), dialog), QStringLiteral("profile_dialog"));
    dialog->close();
    settle();

    // The badges as they look while transfers run (the counts here are made up for the picture).
    TransferCounts::instance().setRunningUploads(2);
    TransferCounts::instance().setRunningDownloads(1);
    frame->selectSection(1);
    settle(200);
    save(window->grab(), QStringLiteral("main_frame_transfers"));
    TransferCounts::instance().setRunningUploads(0);
    TransferCounts::instance().setRunningDownloads(0);

    AgreementPage::open(frame, AgreementPage::Kind::PrivacyPolicy);
    settle(AgreementPage::kFadeInMs + 300);
    save(window->grab(), QStringLiteral("privacy_policy"));
}

// The tray's menu as the client builds it, drawn over the window's lower right corner above a
// panel strip with the tray icon (the desktop's own panel is not ours to render), and the question
// the window's close button asks.
void desktopIntegration() {
    auto window = makeWindow(QSize(1280, 800));
    auto* frame = new MainFrame(demoUser(), window.get());
    window->layout()->addWidget(frame);
    // The transfer lists: the file page would show its listing failing without a server.
    frame->selectSection(1);
    window->show();
    settle(300);
    // The profile refresh has no server to answer it; its notices are not what these show.
    const auto withoutNotice = [] {
        if (Notice* notice = OverlayLayer::currentNotice())
            notice->hide();
    };

    TrayIcon tray;
    tray.setStatusLine(QStringLiteral("下载 12.4 MB/s · 上传 1.5 MB/s"));
    QMenu* menu = tray.menu();
    menu->popup(QPoint(0, 0));
    settle(200);
    const QPixmap menuShot = menu->grab();
    menu->hide();
    withoutNotice();
    QPixmap shot = window->grab();
    {
        QPainter painter(&shot);
        const int panel = 36;
        painter.fillRect(QRect(0, shot.height() - panel, shot.width(), panel), QColor(0x2B, 0x30, 0x38));
        const QRect icon(shot.width() - 60, shot.height() - panel + 6, 24, 24);
        painter.drawPixmap(icon, TrayIcon::appIcon().pixmap(24, 24));
        const QPoint at(shot.width() - menuShot.width() - 24, shot.height() - panel - menuShot.height() - 4);
        painter.drawPixmap(at, menuShot);
    }
    save(shot, QStringLiteral("tray_menu"));

    OverlayLayer::confirm(QString::fromUtf8(WindowController::kQuitQuestion), [] {});
    settle(300);
    withoutNotice();
    save(window->grab(), QStringLiteral("close_confirmation"));
    if (ConfirmDialog* question = OverlayLayer::currentConfirm())
        question->reject();
    settle();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("zelvo-screenshots"));
    if (!g_files.parse(argc, argv))
        return 2;
    // The pictures never touch the user's own settings or session.
    QTemporaryDir settings;
    SettingsStore::setBackingFile(settings.filePath(QStringLiteral("settings.json")));
    theme::apply(app);

    signInPages();
    mainFrame();
    desktopIntegration();
    return g_files.ok() ? 0 : 1;
}
