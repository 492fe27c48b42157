#pragma once

#include <string>

namespace zelvo::embedding {

// The stand-in for VerifyVersionInfoW: true when the running system's version is at least
// (major, minor, servicePackMajor), compared as a triple. On Linux the triple is the kernel's
// release (major, minor, patch) as uname reports it.
bool isSystemVersionAtLeast(int major, int minor, int servicePackMajor);

// The answer of the plug-ins' "getPlatformVersion" for the running system, chosen the way the
// Windows build chooses "Windows 10+" / "8" / "7" / "": on Linux "Linux " followed by "6+" (kernel
// 6.0.0 or later), "5" (5.x), "4" (4.x) or nothing (older).
std::string platformVersionText();

} // namespace zelvo::embedding
