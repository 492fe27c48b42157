#pragma once

#include "DevServer.h"

#include <mutex>
#include <vector>

namespace zelvo::dev {

// Every request the server received, in arrival order, for tests to inspect.
class RequestLog {
public:
    void add(DevServer::LoggedRequest request);
    std::vector<DevServer::LoggedRequest> snapshot() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<DevServer::LoggedRequest> m_requests;
};

} // namespace zelvo::dev
