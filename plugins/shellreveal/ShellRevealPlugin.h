#pragma once

#include "embedding/MethodCall.h"
#include "embedding/MethodResult.h"
#include "embedding/Plugin.h"
#include "embedding/PluginRegistrar.h"

#include <memory>

namespace shellreveal {

// Shows a local folder in the system file manager, over the method channel "shellreveal":
//   "getPlatformVersion"  the running system's version text (see embedding/SystemVersion.h)
//   "openFolder"          {"folder_path": string} -> {"type": "done"|"error"|"fileNotFound", "message": ...}
// The plug-in keeps no state; its handler is a plain function, so it stays harmless when the
// plug-in object is gone and a late call still arrives.
class ShellRevealPlugin : public zelvo::embedding::Plugin {
public:
    // The program that opens a folder when the desktop services cannot; overridable for tests with
    // this environment variable.
    static constexpr const char* kOpenerVariable = "ZELVO_SHELLREVEAL_OPENER";
    // Milliseconds the opener may run before a still-running opener counts as success (default 10 s).
    static constexpr const char* kOpenerWaitVariable = "ZELVO_SHELLREVEAL_OPENER_WAIT_MS";

    static void registerWithRegistrar(zelvo::embedding::PluginRegistrar* registrar);

    ShellRevealPlugin() = default;
    ~ShellRevealPlugin() override = default;

    static void handleMethodCall(const zelvo::embedding::MethodCall& call,
                                 std::unique_ptr<zelvo::embedding::MethodResult> result);
};

} // namespace shellreveal
