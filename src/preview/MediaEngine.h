#pragma once

#include <QString>

#include <stdexcept>

namespace zelvo {

// Raised when the media engine cannot run in this process; start-up stops with it.
class MediaEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process's media engine (libmpv). initialize() checks once that the library answers with the
// interface version this client was built for and that it can make a player here; later calls do
// nothing. UI thread only.
class MediaEngine {
public:
    // Throws MediaEngineError, after writing a diagnostic to the debug output, when the engine
    // cannot be used (a library of another major version, or a player refused, as libmpv does
    // under any numeric locale but "C").
    static void initialize();
    static bool isInitialized();
    // The engine's version as "major.minor" of its client interface.
    static QString version();
};

} // namespace zelvo
