#pragma once

#include "EngineState.h"

#include "embedding/MethodCall.h"
#include "embedding/MethodChannel.h"
#include "embedding/MethodResult.h"
#include "embedding/Plugin.h"
#include "embedding/PluginRegistrar.h"
#include "embedding/WindowMessages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Runs calls that have to wait for the engine on a thread of their own, one at a time and in the
// order they were queued, so that the UI thread never waits for the engine's loop.
class EngineCallQueue {
public:
    EngineCallQueue() = default;
    ~EngineCallQueue() { stop(); }
    EngineCallQueue(const EngineCallQueue&) = delete;
    EngineCallQueue& operator=(const EngineCallQueue&) = delete;

    // UI thread. False when no thread could be started; work was not queued then.
    bool post(std::function<void()> work);
    // UI thread. True when everything queued so far has run to its end.
    bool idle() const { return m_pending.load(std::memory_order_acquire) == 0; }
    // UI thread. Lets what is queued run, then ends the thread.
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::atomic<int> m_pending{0};
    std::thread m_thread;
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

    // UI thread. Answers every call exactly once. Calls that need the engine's loop (writes, reads
    // the published state cannot answer, stopping the loop) and every call that arrives while such
    // a call is still queued are answered later from the call queue's thread, so that the answers
    // keep the order of the calls; the rest are answered before returning ("run" from its thread).
    void handleMethodCall(const zelvo::embedding::MethodCall& call,
                          std::unique_ptr<zelvo::embedding::MethodResult> result);

    // UI thread: the top-level window-procedure delegate.
    std::optional<std::intptr_t> handleWindowMessage(zelvo::embedding::WindowHandle window,
                                                     zelvo::embedding::WindowMessageId message,
                                                     std::uintptr_t wparam, std::intptr_t lparam);

    // Engine thread (inside aria2_run): the download-event callback. Always returns 0.
    static int32_t onDownloadEvent(aria2_session_t* session, int32_t event, aria2_gid_t gid, void* userData);

private:
    // Whether answering call may wait for the engine's loop.
    bool needsEngine(const zelvo::embedding::MethodCall& call) const;
    // Answers call on the calling thread (the UI thread, or the call queue's thread in its turn).
    void answer(const zelvo::embedding::MethodCall& call, std::unique_ptr<zelvo::embedding::MethodResult> result);
    void run(std::unique_ptr<zelvo::embedding::MethodResult> result);

    EngineState m_engine;
    EngineCallQueue m_calls;
    std::unique_ptr<zelvo::embedding::MethodChannel> m_channel;
    zelvo::embedding::PluginRegistrar* m_registrar = nullptr;
    int m_windowProcDelegateId = 0;
    unsigned int m_downloadEventMessage = 0;
};

// The registered instance; read by the engine callback and the window-message handler. Written
// only at registration and teardown, on the UI thread.
extern std::atomic<Aria2LinkPlugin*> activePlugin;

} // namespace aria2link
