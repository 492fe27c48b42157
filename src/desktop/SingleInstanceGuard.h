#pragma once

#include "platform/InstanceLock.h"

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

class QLocalServer;

namespace zelvo {

// The check could not be made (the lock's folder or file is unusable).
class SingleInstanceError : public std::runtime_error {
public:
    SingleInstanceError(QString code, const QString& message);
    QString code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString m_code;
};

// Lets one client run per user. The first instance holds a lock named after the application and
// listens for later launches; a later launch asks it to bring its window forward and is told to
// exit. Another user of the machine runs a client of their own.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMutexName = "Global\\com.mornix.cloud_zelvodisk";
    static constexpr const char* kDefaultErrorMessage = "Error checking application instance";

    struct Options {
        QString name = QString::fromLatin1(kMutexName);
        // Debug builds let instances run side by side; the check then always answers yes.
        bool enabled = true;
        // How long a later launch tries to reach the running one before it gives up (and still
        // exits: the lock says another instance runs).
        int activationTimeoutMs = 2000;
    };

    explicit SingleInstanceGuard(Options options, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True: this process is the first and now holds the lock until it ends. False: another
    // instance runs and was asked to come forward. Throws SingleInstanceError when the check
    // cannot be made.
    bool isFirstInstance();

    // Whether the guard is active (enabled by the options, or forced by the environment).
    static bool activeByDefault();

signals:
    // A later launch asked the running instance to show its window.
    void activationRequested();

private:
    void listen();
    bool askRunningInstance();
    QString endpoint() const;

    Options m_options;
    platform::InstanceLock m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace zelvo
