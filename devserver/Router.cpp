/*
 * Finds the handler for a method and path: exact routes first, then regex patterns in the order
 * they were added. dispatch() runs ordinary handlers, while open() picks the receiver for a
 * streamed body; dispatch() consults the streamed routes only to tell a wrong method from an
 * unknown path. The tables have no lock, so routes must be in place before other threads dispatch.
 */
#include "Router.h"

#include "Http.h"

namespace zelvo::dev {

void Router::add(const std::string& method, const std::string& path, Handler handler) {
    // Adding the same method and path again replaces the earlier handler; with patterns, the first
    // match wins.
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
        // The search goes on, since a later pattern may match this path with the right method.
        pathKnown = true;
    }
    for (const auto& route : m_streamed)
        pathKnown = pathKnown || std::regex_match(req.path, route.regex);
    return pathKnown ? Outcome::MethodNotAllowed : Outcome::NotFound;
}

void Router::addStreamed(const std::string& method, const std::string& pattern, StreamHandler handler) {
    m_streamed.push_back({method, pattern, std::regex(pattern), std::move(handler)});
}

std::vector<std::pair<std::string, std::string>> Router::streamedRoutes() const {
    std::vector<std::pair<std::string, std::string>> routes;
    for (const auto& route : m_streamed)
        routes.emplace_back(route.method, route.pattern);
    return routes;
}

std::unique_ptr<BodyReceiver> Router::open(const httplib::Request& req, httplib::Response& res) const {
    for (const auto& route : m_streamed) {
        std::smatch match;
        if (route.method == req.method && std::regex_match(req.path, match, route.regex))
            return route.handler(req, res, match);
    }
    http::httpError(res, 404, "接口不存在", "no route for " + req.path);
    return nullptr;
}

} // namespace zelvo::dev
