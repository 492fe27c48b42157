#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::dev {

// The server's own route table. All requests reach one catch-all handler of httplib, which logs
// them and applies faults before it dispatches here, so that faults and the log see every path.
class Router {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using PatternHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const std::smatch&)>;

    // An exact path, e.g. ("POST", "/api/base/loginPc").
    void add(const std::string& method, const std::string& path, Handler handler);
    // A path pattern matched against the whole path; the handler gets the groups.
    void addPattern(const std::string& method, const std::string& pattern, PatternHandler handler);

    enum class Outcome { Handled, NotFound, MethodNotAllowed };
    Outcome dispatch(const httplib::Request& req, httplib::Response& res) const;

private:
    std::map<std::pair<std::string, std::string>, Handler> m_exact;
    std::vector<std::tuple<std::string, std::regex, PatternHandler>> m_patterns;
};

} // namespace zelvo::dev
