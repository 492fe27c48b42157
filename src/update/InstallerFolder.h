#pragma once

#include <QString>

#include <optional>

namespace zelvo {

// The folder the installer is downloaded into and started from: a folder of this user's own
// inside the system's temporary directory ("zelvo-update-<uid>", owner-only). The temporary
// directory itself is shared by every user of the machine, and a file there could be planted or
// swapped by another one between the digest check and the start.
class InstallerFolder {
public:
    // The default folder, created when missing. None (with a log line) when it cannot be
    // created, or is not a real folder owned by this user that only this user can enter.
    static std::optional<QString> ensure();
    // The same checks for a given folder (created when missing, parents must exist).
    static std::optional<QString> ensure(const QString& path);
    static QString defaultPath();
};

} // namespace zelvo
