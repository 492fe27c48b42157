/*
 * Resolves the host's C registrar handle to its C++ registrar through the manager singleton and
 * registers the plug-in there.
 */
#include "shellreveal/ShellRevealPluginCApi.h"

#include "embedding/PluginRegistrarManager.h"
#include "shellreveal/ShellRevealPlugin.h"

void ShellRevealPluginCApiRegisterWithRegistrar(ZelvoDesktopPluginRegistrarRef registrar) {
    shellreveal::ShellRevealPlugin::registerWithRegistrar(
        zelvo::embedding::PluginRegistrarManager::instance().getRegistrar(registrar));
}
