#pragma once

#include <QString>

namespace zelvo::platform {

// A lock that at most one process of this user holds at a time, keyed by a name. It lives in the
// user's runtime folder, so that another user of the same machine takes a lock of their own, and
// the system drops it when the holding process ends in any way (a killed client never leaves a
// lock that blocks the next start). Not thread-safe; one object per process and name.
class InstanceLock {
public:
    // `name` may carry a namespace prefix ending in a backslash ("Global\app"): only what follows
    // the last backslash names the lock.
    explicit InstanceLock(const QString& name);
    ~InstanceLock(); // releases the lock when held
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Error };
    // Tries once, without waiting. On Error, errorText() says why.
    Result tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    QString errorText() const { return m_error; }

    // The folder and the file the lock uses; the file's base name also names the activation
    // endpoint of the running instance.
    QString lockFilePath() const { return m_path; }
    QString baseName() const { return m_baseName; }

    // The user's runtime folder (XDG_RUNTIME_DIR when it is usable, else an owner-only folder of
    // the user's in the temporary folder); empty with errorText set when neither can be made.
    static QString runtimeDir(QString* errorText = nullptr);

private:
    QString m_baseName;
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

} // namespace zelvo::platform
