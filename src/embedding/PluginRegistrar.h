#pragma once

#include "embedding/BinaryMessenger.h"
#include "embedding/Plugin.h"
#include "embedding/PluginRegistrarRef.h"
#include "embedding/View.h"
#include "embedding/WindowMessages.h"

#include <memory>
#include <vector>

namespace zelvo::embedding {

// The plug-in-facing wrapper of a host registrar: the messenger, the view and its window, the
// top-level window-procedure delegates, and ownership of the plug-ins. Get it from
// PluginRegistrarManager; it is destroyed (with its plug-ins) when the host destroys the registrar.
// UI thread only, except messenger() and view(), which any thread may read.
class PluginRegistrar {
public:
    explicit PluginRegistrar(ZelvoDesktopPluginRegistrarRef ref);
    // Destroys the plug-ins first (newest first), then removes any delegate still registered.
    virtual ~PluginRegistrar();

    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    ZelvoDesktopPluginRegistrarRef ref() const { return m_ref; }
    BinaryMessenger* messenger() const;
    // The view the plug-in is attached to; null when the host runs without one.
    View* view() const;

    void addPlugin(std::unique_ptr<Plugin> plugin);

    // Registers a delegate for the messages of the view's top-level window; returns its id (> 0),
    // or 0 when there is no view.
    int registerTopLevelWindowProcDelegate(WindowProcDelegate delegate);
    void unregisterTopLevelWindowProcDelegate(int id);

private:
    ZelvoDesktopPluginRegistrarRef m_ref;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::vector<int> m_delegates;
};

} // namespace zelvo::embedding
