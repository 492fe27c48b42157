#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zelvo {

// Starts a verified installer as a process detached from the client, with no arguments of its
// own. On Linux the desktop's default handler for the file is started (`xdg-open <path>`), which
// hands a .deb to the package installer the user has. ZELVO_INSTALLER_OPENER names another
// program to run with the path as its only argument (tests that run the whole client).
class InstallerLauncher {
public:
    // None when the process started; otherwise the error text.
    using Launch = std::function<std::optional<QString>(const QString& path)>;

    static constexpr const char* kOpenerVariable = "ZELVO_INSTALLER_OPENER";

    static std::optional<QString> launch(const QString& path);
};

} // namespace zelvo
