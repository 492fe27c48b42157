/*
 * Appends secrets to a file whose path is read from the environment once, at construction.
 */
#include "SecretLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zelvo::dev {

SecretLog::SecretLog() {
    if (const char* path = std::getenv("ZELVO_TEST_SECRETS"))
        m_path = path;
}

void SecretLog::record(const std::string& secret) const {
    if (m_path.empty() || secret.empty() || secret.find('\n') != std::string::npos)
        return;
    // Static rather than a member, because several instances may append to the same file.
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    if (std::FILE* f = std::fopen(m_path.c_str(), "a")) {
        std::fwrite(secret.data(), 1, secret.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

} // namespace zelvo::dev
