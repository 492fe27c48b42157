#pragma once

#include "embedding/BinaryMessenger.h"
#include "embedding/PluginRegistrarRef.h"
#include "embedding/View.h"

namespace zelvo::embedding {

// The host's side of one plug-in registration (what a ZelvoDesktopPluginRegistrarRef points to).
// The host creates one per plug-in and destroys it at shutdown; destroying it first runs the
// destruction handler, through which the registrar manager destroys the plug-in.
class HostRegistrar {
public:
    HostRegistrar(BinaryMessenger* messenger, View* view) : m_messenger(messenger), m_view(view) {}
    ~HostRegistrar();

    HostRegistrar(const HostRegistrar&) = delete;
    HostRegistrar& operator=(const HostRegistrar&) = delete;

    ZelvoDesktopPluginRegistrarRef ref() { return reinterpret_cast<ZelvoDesktopPluginRegistrarRef>(this); }
    static HostRegistrar* fromRef(ZelvoDesktopPluginRegistrarRef ref) {
        return reinterpret_cast<HostRegistrar*>(ref);
    }

    BinaryMessenger* messenger() const { return m_messenger; }
    View* view() const { return m_view; }
    void setDestructionHandler(ZelvoDesktopOnPluginRegistrarDestroyed handler) { m_onDestroyed = handler; }

private:
    BinaryMessenger* m_messenger;
    View* m_view;
    ZelvoDesktopOnPluginRegistrarDestroyed m_onDestroyed = nullptr;
};

} // namespace zelvo::embedding
