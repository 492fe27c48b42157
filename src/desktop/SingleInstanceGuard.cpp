#include "desktop/SingleInstanceGuard.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace zelvo {

namespace {
constexpr char kActivate[] = "activate\n";
}

SingleInstanceError::SingleInstanceError(QString code, const QString& message)
    : std::runtime_error(
          (message.isEmpty() ? QString::fromLatin1(SingleInstanceGuard::kDefaultErrorMessage) : message)
              .toStdString()),
      m_code(std::move(code)) {}

SingleInstanceGuard::SingleInstanceGuard(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_lock(m_options.name) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::activeByDefault() {
#ifdef NDEBUG
    return true;
#else
    // Tests of the guard run the debug build with it switched on.
    return qEnvironmentVariable("ZELVO_SINGLE_INSTANCE") == QLatin1String("1");
#endif
}

QString SingleInstanceGuard::endpoint() const {
    // Next to the lock, in the user's owner-only runtime folder: only this user can connect.
    return m_lock.lockFilePath().chopped(int(qstrlen(".lock"))) + QStringLiteral(".socket");
}

bool SingleInstanceGuard::isFirstInstance() {
    if (!m_options.enabled)
        return true;
    switch (m_lock.tryAcquire()) {
    case platform::InstanceLock::Result::Acquired:
        listen();
        return true;
    case platform::InstanceLock::Result::HeldElsewhere:
        if (!askRunningInstance())
            qWarning().noquote() << "⚠️ 无法联系正在运行的实例";
        return false;
    case platform::InstanceLock::Result::Error:
        break;
    }
    throw SingleInstanceError(QStringLiteral("LOCK_FAILED"), m_lock.errorText());
}

void SingleInstanceGuard::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left there belongs to a client that is gone.
    QLocalServer::removeServer(endpoint());
    if (!m_server->listen(endpoint())) {
        // Later launches still exit; they just cannot bring this window forward.
        qWarning().noquote() << "⚠️ 无法监听实例激活请求: " + m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kActivate)
                        emit activationRequested();
                }
                // A peer that sends something else, or far too much, is not one of ours.
                if (socket->bytesAvailable() > 64)
                    socket->abort();
            });
        }
    });
}

bool SingleInstanceGuard::askRunningInstance() {
    // The first instance takes the lock before it listens: a launch in that gap tries again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < m_options.activationTimeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(endpoint());
        if (socket.waitForConnected(200)) {
            socket.write(kActivate);
            const bool sent = socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace zelvo

#include "moc_SingleInstanceGuard.cpp"
