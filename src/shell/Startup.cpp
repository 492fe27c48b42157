#include "shell/Startup.h"

#include "account/AuthService.h"
#include "account/AuthState.h"
#include "account/PasswordCipher.h"
#include "account/SessionStore.h"
#include "account/UserService.h"
#include "base/ServiceRegistry.h"
#include "base/SettingsStore.h"
#include "widgets/OverlayLayer.h"
#include "shell/RootShell.h"
#include "widgets/Theme.h"
#include "desktop/AppWindow.h"
#include "desktop/SingleInstanceGuard.h"
#include "desktop/WindowController.h"
#include "shell/TransferNotifier.h"
#include "embedding/PluginHost.h"
#include "files/DirectLinkService.h"
#include "files/FileEntry.h"
#include "files/FileService.h"
#include "files/ShareService.h"
#include "net/ApiClient.h"
#include "platform/Paths.h"
#include "preview/MediaEngine.h"
#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/upload/UploadManager.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// The session and the one client of the service API that sends its tokens, made at the first
// registration and deliberately never destroyed: tearing down a network manager after the
// application object is gone is not safe. Later registrations (tests reset the registry) get the
// same pair, so the registered session is always the one the client reads.
struct ServiceClient {
    std::shared_ptr<SessionStore> session;
    std::shared_ptr<ApiClient> client;
};

const ServiceClient& serviceClient()
{
    static const ServiceClient shared = [] {
        ServiceClient made;
        made.session = std::make_shared<SessionStore>();
        ApiClient::Options options = ApiClient::Options::serviceDefaults();
        options.tokenStore = made.session;
        options.cookieDirectory = platform::preparedCookieDir();
        made.client = std::shared_ptr<ApiClient>(new ApiClient(std::move(options)), [](ApiClient*) {});
        return made;
    }();
    return shared;
}

} // namespace

namespace {

// The download manager reports on the window's overlay layer.
class OverlayDownloadFeedback final : public DownloadFeedback {
public:
    void showLoading(const QString& text) override { OverlayLayer::showLoading(text); }
    void dismissLoading() override { OverlayLayer::dismissLoading(); }
    void showNotice(const QString& text) override { OverlayLayer::showPageNotice(text); }
    void showLongNotice(const QString& text, int) override { OverlayLayer::showPageNotice(text); }
};

// The one download manager of the process, on the plug-in host's engine client; registered so
// that the pages find it.
std::shared_ptr<DownloadManager> startDownloads()
{
    static OverlayDownloadFeedback feedback;
    auto& registry = ServiceRegistry::instance();
    DownloadManager::Options options;
    options.defaultDirectory = platform::defaultDownloadDir();
    auto manager = std::make_shared<DownloadManager>(Aria2Client::instance(), registry.get<ApiClient>(),
                                                     registry.get<FileService>(), &feedback, options);
    registry.registerEager<DownloadManager>(manager);
    return manager;
}

} // namespace

void Startup::registerServices()
{
    auto& registry = ServiceRegistry::instance();
    registry.registerEager<SessionStore>(serviceClient().session);
    registry.registerEager<ApiClient>(serviceClient().client);
    registry.registerLazy<AuthService>([] {
        auto& services = ServiceRegistry::instance();
        return std::make_shared<AuthService>(
            services.get<ApiClient>(),
            std::make_shared<PasswordCipher>(SecureStorageOptions{}, PasswordCipher::kDeviceKeyEntry, 16),
            services.get<SessionStore>());
    });
    registry.registerLazy<UserService>(
        [] { return std::make_shared<UserService>(ServiceRegistry::instance().get<ApiClient>()); });
    registry.registerLazy<FileService>(
        [] { return std::make_shared<FileService>(ServiceRegistry::instance().get<ApiClient>()); });
    registry.registerLazy<DirectLinkService>(
        [] { return std::make_shared<DirectLinkService>(ServiceRegistry::instance().get<ApiClient>()); });
    registry.registerLazy<ShareService>(
        [] { return std::make_shared<ShareService>(ServiceRegistry::instance().get<ApiClient>()); });
    registry.registerLazy<UploadManager>([] {
        UploadManager::Options options;
        options.api = ServiceRegistry::instance().get<ApiClient>();
        options.categoryForName = [](const QString& name) { return int(categoryForName(name)); };
        auto manager = std::make_shared<UploadManager>(options);
        QCoro::Task<void> loading = manager->start();
        Q_UNUSED(loading); // loads in the background; the lists fill when it is done
        return manager;
    });
    registry.registerFactory<AuthState>([] {
        auto& services = ServiceRegistry::instance();
        auto state = std::make_shared<AuthState>(services.get<AuthService>(), services.get<UserService>());
        QObject::connect(state.get(), &AuthState::noticeRequested, state.get(),
                         [](const QString& text) { OverlayLayer::showNotice(text); });
        return state;
    });
}

namespace {

struct StoredStart {
    QSize windowSize; // invalid when none was saved
    bool settingsReset = false;
};

// Reads the last window size (the window opens at the default size when there is none), and
// whether the settings had to start afresh because the stored ones were damaged.
QCoro::Task<StoredStart> readStoredStart()
{
    StoredStart stored;
    try {
        SettingsStore* store = co_await SettingsStore::open();
        stored.settingsReset = store->takeResetNotice();
        const auto width = store->get(settings::kWindowWidth);
        const auto height = store->get(settings::kWindowHeight);
        if (width && height && *width > 0 && *height > 0)
            stored.windowSize = QSize(qRound(*width), qRound(*height));
    } catch (const std::exception& error) {
        qWarning().noquote() << "读取窗口大小失败: " + QString::fromUtf8(error.what());
    }
    co_return stored;
}

} // namespace

bool Startup::defaultSingleInstance()
{
    return SingleInstanceGuard::activeByDefault();
}

QCoro::Task<std::unique_ptr<AppWindow>> Startup::run(Options options)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    Q_ASSERT(app);

    // The media engine: without it start-up stops here, with its diagnostic on the debug output.
    MediaEngine::initialize();

    // The shared HTTP client and the services on it.
    registerServices();

    // One client per user: a later launch brings the running window forward and exits with 0.
    auto guard = std::make_unique<SingleInstanceGuard>(SingleInstanceGuard::Options{.enabled = options.singleInstance});
    try {
        if (!guard->isFirstInstance()) {
            qDebug().noquote() << "已有实例在运行，已请求其显示窗口";
            QCoreApplication::exit(0);
            co_return std::unique_ptr<AppWindow>();
        }
    } catch (const SingleInstanceError& error) {
        qCritical().noquote() << "Error checking application instance: " + error.message();
        throw;
    }

    // The window: saved size, centred on the screen under the pointer, titled, shown with
    // the focus, and its close button intercepted.
    const StoredStart stored = co_await readStoredStart();
    const QSize saved = stored.windowSize;
    auto window = std::make_unique<AppWindow>();
    window->setWindowTitle(QString::fromUtf8(kWindowTitle));
    if (saved.isValid())
        window->resize(saved.expandedTo(window->minimumSize()));
    window->restoreNormalState();
    window->centreOnPointerScreen();

    theme::apply(*app);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    OverlayLayer::install(window.get());
    auto* shell = new RootShell(window.get());
    layout->addWidget(shell);
    // The guard holds the lock for as long as the window lives, and brings it forward on request.
    guard->setParent(window.get());
    QObject::connect(guard.release(), &SingleInstanceGuard::activationRequested, shell->windowController(),
                     &WindowController::bringForward);

    window->show();
    window->raise();
    window->activateWindow();
    window->setPreventClose(true);
    qDebug().noquote() << QStringLiteral("主窗口已显示: %1 x %2").arg(window->width()).arg(window->height());
    if (stored.settingsReset)
        OverlayLayer::showPageNotice(QString::fromUtf8(kSettingsResetNotice));

    // The plug-ins register with the window as their view, as a desktop runner does when its
    // engine starts. The download manager starts whether or not the engine's plug-in came: without
    // it the start fails, the window still works and every download says the engine is not ready.
    if (options.loadPlugins) {
        QPointer<RootShell> alive(shell);
        const QStringList loaded = embedding::PluginHost::loadAll(window.get(), options.pluginDirectory);
        qDebug().noquote() << "已加载插件: " + loaded.join(QStringLiteral(", "));
        auto manager = startDownloads();
        co_await manager->start();
        if (alive) {
            alive->transferNotifier()->watchDownloads(manager);
            alive->transferNotifier()->watchUploads(ServiceRegistry::instance().get<UploadManager>());
        }
    }

    co_return window;
}

} // namespace zelvo
