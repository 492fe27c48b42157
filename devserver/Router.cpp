#include "Router.h"

namespace zelvo::dev {

void Router::add(const std::string& method, const std::string& path, Handler handler) {
    m_exact[{method, path}] = std::move(handler);
}

void Router::addPattern(const std::string& method, const std::string& pattern, PatternHandler handler) {
    m_patterns.emplace_back(method, std::regex(pattern), std::move(handler));
}

Router::Outcome Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
    bool pathKnown = false;
    if (const auto it = m_exact.find({req.method, req.path}); it != m_exact.end()) {
        it->second(req, res);
        return Outcome::Handled;
    }
    for (const auto& [key, handler] : m_exact)
        pathKnown = pathKnown || key.second == req.path;
    for (const auto& [method, pattern, handler] : m_patterns) {
        std::smatch match;
        if (!std::regex_match(req.path, match, pattern))
            continue;
        if (method == req.method) {
            handler(req, res, match);
            return Outcome::Handled;
        }
        pathKnown = true;
    }
    return pathKnown ? Outcome::MethodNotAllowed : Outcome::NotFound;
}

} // namespace zelvo::dev
