#pragma once

#include "DevServer.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::dev {

// Faults injected by tests, keyed by request path. A key matches the full path or the path below
// the API prefix ("/auth/refresh" matches "/api/auth/refresh"); a key ending in "*" matches every
// path that begins with what precedes the star.
class FaultTable {
public:
    explicit FaultTable(std::string apiPrefix) : m_apiPrefix(std::move(apiPrefix)) {}

    void inject(const std::string& path, DevServer::Fault fault);
    void clear();
    // Whether a fault is injected under exactly this key (one of limited times is gone once used up).
    bool pending(const std::string& key) const;
    // The fault for this request, if any; counts one use of a fault with limited times.
    std::optional<DevServer::Fault> take(const std::string& requestPath);

private:
    std::string m_apiPrefix;
    mutable std::mutex m_mutex;
    std::map<std::string, DevServer::Fault> m_faults;
};

} // namespace zelvo::dev
