#pragma once

#include <string>

namespace zelvo::dev {

// Appends every secret the server hands out or receives in the clear (tokens, SMS codes, cookie
// values, plain passwords) to the file named by ZELVO_TEST_SECRETS, one per line, so that the test
// run can prove none of them reaches the client's debug output. Does nothing when the variable is
// unset. Safe to call from any thread, also from several servers in one process.
class SecretLog {
public:
    SecretLog();
    void record(const std::string& secret) const;

private:
    std::string m_path;
};

} // namespace zelvo::dev
