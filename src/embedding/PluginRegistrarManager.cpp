#include "embedding/PluginRegistrarManager.h"

#include "embedding/HostRegistrar.h"

namespace zelvo::embedding {

PluginRegistrarManager& PluginRegistrarManager::instance() {
    // Lives in the shared embedding library, so the host and every plug-in see the same one.
    static PluginRegistrarManager manager;
    return manager;
}

PluginRegistrar* PluginRegistrarManager::getRegistrar(ZelvoDesktopPluginRegistrarRef ref) {
    if (!ref)
        return nullptr;
    auto it = m_registrars.find(ref);
    if (it == m_registrars.end()) {
        HostRegistrar::fromRef(ref)->setDestructionHandler(&PluginRegistrarManager::onRegistrarDestroyed);
        it = m_registrars.emplace(ref, std::make_unique<PluginRegistrar>(ref)).first;
    }
    return it->second.get();
}

void PluginRegistrarManager::onRegistrarDestroyed(ZelvoDesktopPluginRegistrarRef ref) {
    // Taken out of the map before it is destroyed, so that plug-in destructors find a consistent
    // manager if they look.
    auto node = instance().m_registrars.extract(ref);
}

} // namespace zelvo::embedding
