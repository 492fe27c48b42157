#include "FaultTable.h"

namespace zelvo::dev {

void FaultTable::inject(const std::string& path, DevServer::Fault fault) {
    std::lock_guard guard(m_mutex);
    if (fault.times == 0)
        m_faults.erase(path);
    else
        m_faults[path] = std::move(fault);
}

void FaultTable::clear() {
    std::lock_guard guard(m_mutex);
    m_faults.clear();
}

bool FaultTable::pending(const std::string& key) const {
    std::lock_guard guard(m_mutex);
    return m_faults.count(key) != 0;
}

std::optional<DevServer::Fault> FaultTable::take(const std::string& requestPath) {
    std::lock_guard guard(m_mutex);
    auto it = m_faults.find(requestPath);
    if (it == m_faults.end() && requestPath.rfind(m_apiPrefix + "/", 0) == 0)
        it = m_faults.find(requestPath.substr(m_apiPrefix.size()));
    // A key ending in "*" stands for every path that starts with the rest (the chunk addresses of
    // an upload carry its session and part number).
    for (auto p = m_faults.begin(); it == m_faults.end() && p != m_faults.end(); ++p) {
        const std::string& key = p->first;
        if (!key.empty() && key.back() == '*' && requestPath.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0)
            it = p;
    }
    if (it == m_faults.end())
        return std::nullopt;
    DevServer::Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0)
        m_faults.erase(it);
    return fault;
}

} // namespace zelvo::dev
