/*
 * Loads the plug-in libraries listed in a fixed table, looks up the registration function of each
 * and calls it with a fresh registrar. loadAll goes through loadPlugin, which ends in
 * registerPlugin; registrars and loaded names grow together there and are emptied together by
 * unloadAll. The one shared host sits in a QPointer, which turns null when the host is destroyed,
 * so instance() then gives null rather than a dangling pointer.
 */
#include "embedding/PluginHost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>
#include <QPointer>
#include <QWidget>

namespace zelvo::embedding {

namespace {

QPointer<PluginHost> g_host;

QString libraryFileName(const QString& base) {
#if defined(Q_OS_WIN)
    return base + QStringLiteral(".dll");
#else
    return QStringLiteral("lib") + base + QStringLiteral(".so");
#endif
}

} // namespace

const std::vector<PluginHost::PluginLibrary>& PluginHost::bundledPlugins() {
    static const std::vector<PluginLibrary> plugins = {
        {QStringLiteral("aria2link"), libraryFileName(QStringLiteral("aria2link_plugin")),
         QByteArrayLiteral("Aria2LinkPluginCApiRegisterWithRegistrar")},
        {QStringLiteral("shellreveal"), libraryFileName(QStringLiteral("shellreveal_plugin")),
         QByteArrayLiteral("ShellRevealPluginCApiRegisterWithRegistrar")},
    };
    return plugins;
}

QStringList PluginHost::loadAll(QWidget* window, const QString& fromDirectory) {
    // The window counts only when a host is created; a later call with another window keeps the
    // first one's host. Once that window and its host are gone, the next call creates a new host.
    if (!g_host)
        g_host = new PluginHost(window, window);
    const QString directory = fromDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : fromDirectory;
    for (const PluginLibrary& plugin : bundledPlugins()) {
        // A plug-in that failed earlier is not in m_loaded, so a later call tries it again.
        if (g_host->m_loaded.contains(plugin.name))
            continue;
        QString error;
        if (!g_host->loadPlugin(plugin, directory, &error))
            qWarning().noquote() << "⚠️ Plug-in" << plugin.name << "not loaded:" << error;
    }
    return g_host->m_loaded;
}

PluginHost* PluginHost::instance() {
    return g_host.data();
}

PluginHost::PluginHost(QWidget* window, QObject* parent)
    : QObject(parent), m_messenger(new Messenger(this)),
      m_view(window ? std::make_unique<View>(window) : nullptr) {}

PluginHost::~PluginHost() {
    // Before the messenger (a child) goes: plug-in destructors may still send on it.
    unloadAll();
}

bool PluginHost::loadPlugin(const PluginLibrary& plugin, const QString& directory, QString* error) {
    QLibrary library(QDir(directory).filePath(plugin.fileName));
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    // The library stays loaded for the rest of the process (QLibrary's destructor does not unload):
    // code of a plug-in may still run from queued events while the host shuts down.
    const auto registerFunction =
        reinterpret_cast<ZelvoPluginRegisterFunction>(library.resolve(plugin.registerSymbol.constData()));
    if (!registerFunction) {
        if (error)
            *error = QStringLiteral("no symbol %1 in %2")
                         .arg(QString::fromLatin1(plugin.registerSymbol), library.fileName());
        return false;
    }
    registerPlugin(plugin.name, registerFunction);
    return true;
}

void PluginHost::registerPlugin(const QString& name, ZelvoPluginRegisterFunction registerFunction) {
    auto registrar = std::make_unique<HostRegistrar>(m_messenger->pluginEnd(), m_view.get());
    registerFunction(registrar->ref());
    // Moving the pointer leaves the registrar at its address, so the reference the plug-in
    // received stays valid.
    m_registrars.push_back(std::move(registrar));
    m_loaded << name;
}

void PluginHost::unloadAll() {
    // std::vector promises no order of destruction for clear(), so popping from the back is what
    // gives newest first.
    while (!m_registrars.empty())
        m_registrars.pop_back();
    m_loaded.clear();
}

} // namespace zelvo::embedding

#include "moc_PluginHost.cpp"
