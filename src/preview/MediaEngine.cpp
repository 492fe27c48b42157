/*
 * Checks once per process that the loaded libmpv can be used, and throws MediaEngineError with a
 * logged reason when it cannot. The version is compared first, then the numeric locale, and last a
 * trial player is created.
 */
#include "preview/MediaEngine.h"

#include <QDebug>

#include <mpv/client.h>

#include <clocale>
#include <cstring>

namespace zelvo {

namespace {

// Set only after every check has passed, so a call after a failure runs them all again.
bool g_initialized = false;

[[noreturn]] void refuse(const QString& reason) {
    qCritical().noquote() << "❌ 媒体引擎无法加载: " + reason;
    throw MediaEngineError(reason.toStdString());
}

} // namespace

void MediaEngine::initialize() {
    if (g_initialized)
        return;
    const unsigned long running = mpv_client_api_version();
    // The upper 16 bits hold the major version and the lower 16 the minor: 0x20003 is 2.3. Only a
    // different major is refused.
    if ((running >> 16) != (MPV_CLIENT_API_VERSION >> 16))
        refuse(QStringLiteral("libmpv %1 is not the version %2 this client was built for")
                   .arg(version(), QStringLiteral("%1.%2")
                                       .arg(MPV_CLIENT_API_VERSION >> 16)
                                       .arg(MPV_CLIENT_API_VERSION & 0xffff)));
    // A null locale argument asks for the current setting without changing it.
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (!numeric || std::strcmp(numeric, "C") != 0)
        refuse(QStringLiteral("LC_NUMERIC is \"%1\"; libmpv needs \"C\"")
                   .arg(QString::fromLatin1(numeric ? numeric : "")));
    // A player that is made and destroyed at once proves the library and its dependencies work
    // here, before any preview depends on it.
    mpv_handle* probe = mpv_create();
    if (!probe)
        refuse(QStringLiteral("libmpv could not create a player"));
    mpv_destroy(probe);
    g_initialized = true;
    qDebug().noquote() << "媒体引擎已初始化: libmpv " + version();
}

bool MediaEngine::isInitialized() {
    return g_initialized;
}

QString MediaEngine::version() {
    const unsigned long v = mpv_client_api_version();
    return QStringLiteral("%1.%2").arg(v >> 16).arg(v & 0xffff);
}

} // namespace zelvo
