#pragma once

// What crosses the C boundary between the host and a plug-in library. A plug-in library exports
//
//   extern "C" ZELVO_PLUGIN_EXPORT void
//   <Name>PluginCApiRegisterWithRegistrar(ZelvoDesktopPluginRegistrarRef);
//
// and the host calls it once with a registrar reference that it owns and destroys at shutdown.

#if defined(_WIN32)
#define ZELVO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define ZELVO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelvoDesktopPluginRegistrar* ZelvoDesktopPluginRegistrarRef;

// Signature of every plug-in registration function.
typedef void (*ZelvoPluginRegisterFunction)(ZelvoDesktopPluginRegistrarRef registrar);

// Called when the host destroys a registrar (before it is gone).
typedef void (*ZelvoDesktopOnPluginRegistrarDestroyed)(ZelvoDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
