#pragma once

#include "DevServer.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace zelvo::dev {

// The newest requests the server received, in arrival order, for tests to inspect. A ring of
// `capacity` entries: a long run or a flood of requests must not grow it without bound.
class RequestLog {
public:
    explicit RequestLog(std::size_t capacity);

    void add(DevServer::LoggedRequest request);
    std::vector<DevServer::LoggedRequest> snapshot() const;
    void clear();

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<DevServer::LoggedRequest> m_requests;
};

} // namespace zelvo::dev
