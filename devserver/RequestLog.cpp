/*
 * Keeps a bounded queue of requests behind a mutex and hands out copies of it.
 */
#include "RequestLog.h"

namespace zelvo::dev {

// A capacity of 0 becomes 1, because add() would otherwise pop from an empty deque.
RequestLog::RequestLog(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

void RequestLog::add(DevServer::LoggedRequest request) {
    std::lock_guard guard(m_mutex);
    if (m_requests.size() == m_capacity)
        m_requests.pop_front();
    m_requests.push_back(std::move(request));
}

std::vector<DevServer::LoggedRequest> RequestLog::snapshot() const {
    std::lock_guard guard(m_mutex);
    return {m_requests.begin(), m_requests.end()};
}

void RequestLog::clear() {
    std::lock_guard guard(m_mutex);
    m_requests.clear();
}

} // namespace zelvo::dev
