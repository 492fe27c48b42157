#pragma once

#include "aria2_c_api.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace aria2link {

// The plug-in's one aria2 session and the threads that drive it. Its operations are called on one
// thread at a time (the UI thread, or the plug-in's call queue in its turn, never both at once,
// and the destructor); the loop thread touches nothing but
// runLoopActive and the session handle it was given.
//
// Operations that can refuse return a status text: null on success, else "NOT_INITIALIZED",
// "SESSION_EXISTS", "NO_SESSION" or "SESSION_FAILED". A refused operation changes nothing.
struct EngineState {
    aria2_session_t* session = nullptr;
    bool libraryInitialized = false;
    std::thread runLoopThread;
    std::atomic<bool> runLoopActive{false};
    std::atomic<bool> runOnceActive{false};

    int32_t initializeLibrary();
    const char* createSession(const aria2_key_val_t* pairs, size_t count, bool keepRunning,
                              aria2_download_event_callback_t callback, void* userData);
    void startRunLoop();
    void stopRunLoop();
    // Polls every 10 ms until the pass started by "run" has ended; never times out.
    void waitForSinglePass();
    const char* shutdown(bool force, int32_t* code);
    const char* finalSession(int32_t* code);
    int32_t deinitializeLibrary();
    // For the destructor: like deinitializeLibrary, but deinitialises only what was initialised.
    void teardown();
};

} // namespace aria2link
