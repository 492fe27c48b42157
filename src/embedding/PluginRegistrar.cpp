/*
 * Forwards messenger and view lookups to the host registrar behind the reference, and owns the
 * plug-ins and the ids of their window delegates.
 */
#include "embedding/PluginRegistrar.h"

#include "embedding/HostRegistrar.h"

#include <algorithm>

namespace zelvo::embedding {

PluginRegistrar::PluginRegistrar(ZelvoDesktopPluginRegistrarRef ref) : m_ref(ref) {}

PluginRegistrar::~PluginRegistrar() {
    // Plug-ins first: their destructors may still unregister their own delegates and use the view.
    while (!m_plugins.empty())
        m_plugins.pop_back();
    for (int id : m_delegates)
        removeWindowProcDelegate(id);
}

BinaryMessenger* PluginRegistrar::messenger() const {
    return HostRegistrar::fromRef(m_ref)->messenger();
}

View* PluginRegistrar::view() const {
    return HostRegistrar::fromRef(m_ref)->view();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
    if (plugin)
        m_plugins.push_back(std::move(plugin));
}

int PluginRegistrar::registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
    const View* v = view();
    // Delegates are bound to the root window, so a null view and a root that no longer exists both
    // end in 0.
    const WindowHandle top = v ? getAncestor(v->nativeWindow(), AncestorKind::Root) : nullptr;
    if (!top)
        return 0;
    const int id = addWindowProcDelegate(top, std::move(delegate));
    m_delegates.push_back(id);
    return id;
}

void PluginRegistrar::unregisterTopLevelWindowProcDelegate(int id) {
    const auto it = std::find(m_delegates.begin(), m_delegates.end(), id);
    // Ids that this registrar did not hand out are ignored, so this call cannot remove a delegate
    // of another registrar.
    if (it == m_delegates.end())
        return;
    m_delegates.erase(it);
    removeWindowProcDelegate(id);
}

} // namespace zelvo::embedding
