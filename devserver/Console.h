#pragma once

#include <string>

namespace zelvo::dev {

// One-line messages of the server for the person running it (SMS codes, start-up). Written to
// stdout whole, one line at a time, from any thread.
class Console {
public:
    explicit Console(bool enabled) : m_enabled(enabled) {}
    void line(const std::string& text) const;

private:
    bool m_enabled;
};

} // namespace zelvo::dev
