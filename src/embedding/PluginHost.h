#pragma once

#include "embedding/BinaryMessenger.h"
#include "embedding/HostRegistrar.h"
#include "embedding/Messenger.h"
#include "embedding/MethodChannel.h"
#include "embedding/PluginRegistrarRef.h"
#include "embedding/View.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class QWidget;

namespace zelvo::embedding {

// The desktop runner's part for plug-ins: it owns the messenger and the view, loads plug-in
// libraries from the executable's directory, and calls each one's exported registration function
// with a registrar of its own. Destroying the host (or unloadAll) destroys the registrars, newest
// first, and with them the plug-ins. Libraries stay mapped until the process ends. UI thread only.
//
// Start-up:   PluginHost::loadAll(mainWindow)          -> names of the plug-ins that registered
// Calls:      PluginHost::instance()->channel("aria2link").call("getPlatformVersion")
class PluginHost : public QObject {
    Q_OBJECT

public:
    struct PluginLibrary {
        QString name;              // channel name and log name, e.g. "aria2link"
        QString fileName;          // e.g. "libaria2link_plugin.so"
        QByteArray registerSymbol; // e.g. "Aria2LinkPluginCApiRegisterWithRegistrar"
    };

    // The two plug-ins the client ships.
    static const std::vector<PluginLibrary>& bundledPlugins();

    // Creates the process-wide host (a child of window, so it goes when the window goes) on first
    // use, loads the bundled plug-ins from the executable's directory and returns the names of those
    // that registered. Failures go to the debug output. A second call loads nothing new.
    // `fromDirectory` replaces the executable's directory (tests of a client without a plug-in).
    static QStringList loadAll(QWidget* window, const QString& fromDirectory = {});

    // The host created by loadAll, or null.
    static PluginHost* instance();

    explicit PluginHost(QWidget* window, QObject* parent = nullptr);
    ~PluginHost() override;

    // Loads one library and calls its registration function. Returns false, with a reason in
    // *error, when the library or the symbol cannot be found.
    bool loadPlugin(const PluginLibrary& plugin, const QString& directory, QString* error = nullptr);

    // Registers an in-process plug-in through its registration function (as loadPlugin does after
    // resolving the symbol).
    void registerPlugin(const QString& name, ZelvoPluginRegisterFunction registerFunction);

    QStringList loadedPlugins() const { return m_loaded; }

    // Destroys every registrar (and so every plug-in), newest first.
    void unloadAll();

    // The application's end of the messenger, and a channel on it.
    BinaryMessenger* messenger() const { return m_messenger->applicationEnd(); }
    MethodChannel channel(const std::string& name) const { return MethodChannel(messenger(), name); }
    View* view() const { return m_view.get(); }

private:
    Messenger* m_messenger;
    std::unique_ptr<View> m_view;
    std::vector<std::unique_ptr<HostRegistrar>> m_registrars;
    QStringList m_loaded;
};

} // namespace zelvo::embedding
