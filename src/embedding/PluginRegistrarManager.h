#pragma once

#include "embedding/PluginRegistrar.h"
#include "embedding/PluginRegistrarRef.h"

#include <map>
#include <memory>

namespace zelvo::embedding {

// Process-wide: creates the PluginRegistrar wrapper once per registrar reference and destroys it
// when the host destroys that registrar (it installs the destruction handler). UI thread only.
class PluginRegistrarManager {
public:
    static PluginRegistrarManager& instance();

    PluginRegistrar* getRegistrar(ZelvoDesktopPluginRegistrarRef ref);

    // Number of wrappers alive (for tests and diagnostics).
    std::size_t count() const { return m_registrars.size(); }

private:
    PluginRegistrarManager() = default;
    static void onRegistrarDestroyed(ZelvoDesktopPluginRegistrarRef ref);

    std::map<ZelvoDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace zelvo::embedding
