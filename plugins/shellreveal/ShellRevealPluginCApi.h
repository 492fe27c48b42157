#pragma once

#include "embedding/PluginRegistrarRef.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the folder-open plug-in (channel "shellreveal") with the host's registrar.
ZELVO_PLUGIN_EXPORT void ShellRevealPluginCApiRegisterWithRegistrar(ZelvoDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
