#include "RequestLog.h"

namespace zelvo::dev {

void RequestLog::add(DevServer::LoggedRequest request) {
    std::lock_guard guard(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<DevServer::LoggedRequest> RequestLog::snapshot() const {
    std::lock_guard guard(m_mutex);
    return m_requests;
}

void RequestLog::clear() {
    std::lock_guard guard(m_mutex);
    m_requests.clear();
}

} // namespace zelvo::dev
