#pragma once

#include "embedding/PluginRegistrarRef.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the aria2 bridge (channel "aria2link") with the host's registrar. Called once by the
// host at start-up.
ZELVO_PLUGIN_EXPORT void Aria2LinkPluginCApiRegisterWithRegistrar(ZelvoDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
