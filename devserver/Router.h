#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::dev {

// Takes the body of a streamed route as it arrives, so that a large body never sits whole in memory.
class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // The next bytes of the body. False: the receiver wants no more of it (the server reads the
    // rest and drops it).
    virtual bool write(const char* data, std::size_t length) = 0;
    // The body has ended; `whole` tells whether every byte the request announced arrived. Answers
    // the request. Not called when the request is dropped: the destructor then cleans up.
    virtual void finish(bool whole, httplib::Response& res) = 0;
};

// The server's own route table. All requests reach one catch-all handler of httplib, which logs
// them and applies faults before it dispatches here, so that faults and the log see every path.
// Streamed routes are registered with httplib ahead of the catch-all (which would read their body
// into memory) by a handler that does the same logging and faults.
class Router {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using PatternHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const std::smatch&)>;

    // An exact path, e.g. ("POST", "/api/base/loginPc").
    void add(const std::string& method, const std::string& path, Handler handler);
    // A path pattern matched against the whole path; the handler gets the groups.
    void addPattern(const std::string& method, const std::string& pattern, PatternHandler handler);

    // Checks a request's line and headers before its body is read: returns the receiver of the
    // body, or answers `res` and returns none (the body is then read and dropped).
    using StreamHandler = std::function<std::unique_ptr<BodyReceiver>(
        const httplib::Request&, httplib::Response&, const std::smatch&)>;
    // A path pattern whose body is streamed; method "PUT", "POST" or "PATCH".
    void addStreamed(const std::string& method, const std::string& pattern, StreamHandler handler);
    // (method, pattern) of every streamed route, for the server to register with httplib.
    std::vector<std::pair<std::string, std::string>> streamedRoutes() const;

    enum class Outcome { Handled, NotFound, MethodNotAllowed };
    Outcome dispatch(const httplib::Request& req, httplib::Response& res) const;
    // The receiver of a streamed request's body; none when the route answered `res` itself (or no
    // streamed route matches, answered like dispatch()).
    std::unique_ptr<BodyReceiver> open(const httplib::Request& req, httplib::Response& res) const;

private:
    std::map<std::pair<std::string, std::string>, Handler> m_exact;
    std::vector<std::tuple<std::string, std::regex, PatternHandler>> m_patterns;
    struct Streamed {
        std::string method;
        std::string pattern;
        std::regex regex;
        StreamHandler handler;
    };
    std::vector<Streamed> m_streamed;
};

} // namespace zelvo::dev
