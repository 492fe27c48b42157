/*
 * Writes a message and its newline under one process-wide mutex, so lines from different threads
 * never mix.
 */
#include "Console.h"

#include <cstdio>
#include <mutex>

namespace zelvo::dev {

void Console::line(const std::string& text) const {
    if (!m_enabled)
        return;
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace zelvo::dev
