/*
 * Drives the aria2 library through its lifetime: library init, one session at a time, a background
 * thread running that session's loop, then release in reverse. Methods returning a string use null
 * for success and an error code otherwise. Closing the session always comes after the loop thread
 * is joined and runOnceActive is clear, since aria2 may still be using the session until then.
 */
#include "EngineState.h"

#include <chrono>
#include <system_error>

namespace aria2link {

int32_t EngineState::initializeLibrary() {
    const int32_t code = aria2_library_init();
    if (code == 0)
        libraryInitialized = true;
    return code;
}

const char* EngineState::createSession(const aria2_key_val_t* pairs, size_t count, bool keepRunning,
                                       aria2_download_event_callback_t callback, void* userData) {
    if (!libraryInitialized)
        return "NOT_INITIALIZED";
    if (session)
        return "SESSION_EXISTS";
    aria2_session_config_t config;
    aria2_session_config_init(&config);
    config.keep_running = keepRunning ? 1 : 0;
    config.download_event_callback = callback;
    config.user_data = userData;
    session = aria2_session_new(pairs, count, &config);
    return session ? nullptr : "SESSION_FAILED";
}

void EngineState::startRunLoop() {
    if (!session || runLoopActive.load())
        return;
    // Set before the thread exists: a loop that ends at once clears the flag last, whereas setting
    // it afterwards could leave it true with nothing running.
    runLoopActive.exchange(true);
    // A loop that ended by itself is still attached.
    if (runLoopThread.joinable())
        runLoopThread.join();
    aria2_session_t* loopSession = session;
    try {
        runLoopThread = std::thread([this, loopSession] {
            aria2_run(loopSession, ARIA2_RUN_DEFAULT);
            runLoopActive.exchange(false);
        });
    } catch (const std::system_error&) {
        // No thread: the loop is simply not running, and a later start may try again.
        runLoopActive.exchange(false);
    }
}

void EngineState::stopRunLoop() {
    // A loop that ended by itself has already cleared the flag, so it gets no forced shutdown
    // request, but its thread still needs the join below.
    if (runLoopActive.exchange(false) && session)
        aria2_shutdown(session, 1);
    if (runLoopThread.joinable())
        runLoopThread.join();
}

// Polls in 10 ms steps and only reads the flag, so it blocks until the pass itself finishes.
void EngineState::waitForSinglePass() {
    while (runOnceActive.load()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        std::this_thread::sleep_until(deadline);
    }
}

const char* EngineState::shutdown(bool force, int32_t* code) {
    if (!session)
        return "NO_SESSION";
    *code = aria2_shutdown(session, force ? 1 : 0);
    return nullptr;
}

const char* EngineState::finalSession(int32_t* code) {
    if (!session)
        return "NO_SESSION";
    stopRunLoop();
    waitForSinglePass();
    *code = aria2_session_final(session);
    session = nullptr;
    return nullptr;
}

// Safe to call with a session still open: it is closed first, and its final code is dropped in
// favour of the library's.
int32_t EngineState::deinitializeLibrary() {
    stopRunLoop();
    waitForSinglePass();
    if (session) {
        aria2_session_final(session);
        session = nullptr;
    }
    const int32_t code = aria2_library_deinit();
    libraryInitialized = false;
    return code;
}

void EngineState::teardown() {
    stopRunLoop();
    waitForSinglePass();
    if (session) {
        aria2_session_final(session);
        session = nullptr;
    }
    if (libraryInitialized) {
        aria2_library_deinit();
        libraryInitialized = false;
    }
}

} // namespace aria2link
