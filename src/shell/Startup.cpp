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
#include "embedding/PluginHost.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "net/ApiClient.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QDebug>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// The one client of the service API, made at the first registration and deliberately never
// destroyed: tearing down a network manager after the application object is gone is not safe.
std::shared_ptr<ApiClient> serviceClient(std::shared_ptr<SessionStore> session)
{
    static std::shared_ptr<ApiClient> shared = [&session] {
        ApiClient::Options options = ApiClient::Options::serviceDefaults();
        options.tokenStore = std::move(session);
        options.cookieDirectory = platform::preparedCookieDir();
        auto* client = new ApiClient(std::move(options));
        return std::shared_ptr<ApiClient>(client, [](ApiClient*) {});
    }();
    return shared;
}

} // namespace

void Startup::registerServices()
{
    auto& registry = ServiceRegistry::instance();
    registry.registerEager<SessionStore>(std::make_shared<SessionStore>());
    registry.registerEager<ApiClient>(serviceClient(registry.get<SessionStore>()));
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
    registry.registerFactory<AuthState>([] {
        auto& services = ServiceRegistry::instance();
        auto state = std::make_shared<AuthState>(services.get<AuthService>(), services.get<UserService>());
        QObject::connect(state.get(), &AuthState::noticeRequested, state.get(),
                         [](const QString& text) { OverlayLayer::showNotice(text); });
        return state;
    });
}

namespace {

// Reads the last window size; the window opens at the default size when there is none.
QCoro::Task<QSize> savedWindowSize()
{
    try {
        SettingsStore* store = co_await SettingsStore::open();
        const auto width = store->getDouble(QStringLiteral("window_width"));
        const auto height = store->getDouble(QStringLiteral("window_height"));
        if (width && height && *width > 0 && *height > 0)
            co_return QSize(qRound(*width), qRound(*height));
    } catch (const std::exception& error) {
        qWarning().noquote() << "读取窗口大小失败: " + QString::fromUtf8(error.what());
    }
    co_return QSize();
}

} // namespace

QCoro::Task<std::unique_ptr<AppWindow>> Startup::run(Options options)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    Q_ASSERT(app);

    // Step: the media engine is initialised here once the player exists.

    // The shared HTTP client and the services on it.
    registerServices();

    // Step: the single-instance check runs here once the desktop integration exists.

    // The window: saved size, centred on the screen under the pointer, titled, shown with
    // the focus, and its close button intercepted.
    const QSize saved = co_await savedWindowSize();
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

    window->show();
    window->raise();
    window->activateWindow();
    window->setPreventClose(true);
    qDebug().noquote() << QStringLiteral("主窗口已显示: %1 x %2").arg(window->width()).arg(window->height());

    // The plug-ins register with the window as their view, as a desktop runner does when its
    // engine starts. The download manager starts here once it exists.
    if (options.loadPlugins) {
        const QStringList loaded = embedding::PluginHost::loadAll(window.get());
        qDebug().noquote() << "已加载插件: " + loaded.join(QStringLiteral(", "));
    }

    co_return window;
}

} // namespace zelvo
