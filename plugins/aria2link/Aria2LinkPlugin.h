#pragma once

#include "EngineState.h"

#include "embedding/MethodCall.h"
#include "embedding/MethodChannel.h"
#include "embedding/MethodResult.h"
#include "embedding/Plugin.h"
#include "embedding/PluginRegistrar.h"
#include "embedding/WindowMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace aria2link {

// Name of the window message that carries a download event to the UI thread.
inline constexpr const char* kDownloadEventMessageName = "me.tavin.orlo.aria2link.POST_DOWNLOAD_EVENT";

// One engine event on its way to the UI thread: created by the engine callback, owned by the
// queued window message, destroyed by the window-message handler (or by the poster when the post
// fails, or by the message disposer when the message is dropped).
struct PostedDownloadEvent {
    int32_t event = 0;
    std::string gid;
};

// The aria2 bridge: answers the "aria2link" channel and delivers engine events as
// "onDownloadEvent". One instance per process, owned by its registrar wrapper.
class Aria2LinkPlugin : public zelvo::embedding::Plugin {
public:
    static void registerWithRegistrar(zelvo::embedding::PluginRegistrar* registrar);

    Aria2LinkPlugin() = default;
    // Tears the engine down (loop, single pass, session, library), then lets go of the channel.
    ~Aria2LinkPlugin() override;

    Aria2LinkPlugin(const Aria2LinkPlugin&) = delete;
    Aria2LinkPlugin& operator=(const Aria2LinkPlugin&) = delete;

    // UI thread. Answers every call exactly once; all but "run" before returning.
    void handleMethodCall(const zelvo::embedding::MethodCall& call,
                          std::unique_ptr<zelvo::embedding::MethodResult> result);

    // UI thread: the top-level window-procedure delegate.
    std::optional<std::intptr_t> handleWindowMessage(zelvo::embedding::WindowHandle window,
                                                     zelvo::embedding::WindowMessageId message,
                                                     std::uintptr_t wparam, std::intptr_t lparam);

    // Engine thread (inside aria2_run): the download-event callback. Always returns 0.
    static int32_t onDownloadEvent(aria2_session_t* session, int32_t event, aria2_gid_t gid, void* userData);

private:
    void run(std::unique_ptr<zelvo::embedding::MethodResult> result);

    EngineState m_engine;
    std::unique_ptr<zelvo::embedding::MethodChannel> m_channel;
    zelvo::embedding::PluginRegistrar* m_registrar = nullptr;
    int m_windowProcDelegateId = 0;
    unsigned int m_downloadEventMessage = 0;
};

// The registered instance; read by the engine callback and the window-message handler. Written
// only at registration and teardown, on the UI thread.
extern std::atomic<Aria2LinkPlugin*> activePlugin;

} // namespace aria2link
