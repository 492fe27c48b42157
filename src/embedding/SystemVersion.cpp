/*
 * Reads the kernel release through uname and compares it as a triple; the version text is built on
 * that comparison.
 */
#include "embedding/SystemVersion.h"

#include <array>
#include <cstdio>
#include <tuple>

#if defined(__unix__)
#include <sys/utsname.h>
#endif

namespace zelvo::embedding {

namespace {

std::array<int, 3> runningVersion() {
    // Numbers that cannot be read stay 0: the release "6.1-rc" gives 6, 1, 0.
    std::array<int, 3> version{0, 0, 0};
#if defined(__unix__)
    utsname name{};
    if (uname(&name) == 0)
        std::sscanf(name.release, "%d.%d.%d", &version[0], &version[1], &version[2]);
#endif
    return version;
}

} // namespace

bool isSystemVersionAtLeast(int major, int minor, int servicePackMajor) {
    const auto v = runningVersion();
    // std::tie compares left to right, so 5.15.0 is below 6.0.0.
    return std::tie(v[0], v[1], v[2]) >= std::tie(major, minor, servicePackMajor);
}

std::string platformVersionText() {
    std::string text = "Linux ";
    if (isSystemVersionAtLeast(6, 0, 0))
        text += "6+";
    else if (isSystemVersionAtLeast(5, 0, 0))
        text += "5";
    else if (isSystemVersionAtLeast(4, 0, 0))
        text += "4";
    return text;
}

} // namespace zelvo::embedding
