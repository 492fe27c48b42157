#pragma once

namespace zelvo::platform {

// Lowers the calling thread's scheduling priority, for long work behind the UI (hashing a file):
// when the two compete for a core, the UI thread gets it first, and the work still has every core
// the UI leaves idle.
void lowerCurrentThreadPriority();

} // namespace zelvo::platform
