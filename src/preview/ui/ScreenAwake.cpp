/*
 * Holds at most one inhibition cookie and moves it towards the state last asked for. setAwake()
 * records the wish, request() asks the bus for a cookie and release() gives it back. The answer
 * arrives later, so its handler compares the wish again before keeping the cookie.
 */
#include "preview/ui/ScreenAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace zelvo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusMessage call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

ScreenAwake::ScreenAwake(QObject* parent) : QObject(parent) {}

ScreenAwake::~ScreenAwake() {
    m_wanted = false;
    release();
}

void ScreenAwake::setAwake(bool awake) {
    // Repeated calls with the same value send nothing to the bus.
    if (awake == m_wanted)
        return;
    m_wanted = awake;
    if (awake)
        request();
    else
        release();
}

void ScreenAwake::request() {
    // On, off and on again before the first answer sends one Inhibit call: the second request
    // stops here, and the answer finds the wish set and keeps its cookie.
    if (m_cookie || m_pending)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(call(QStringLiteral("Inhibit"),
                           {QCoreApplication::applicationName(), QStringLiteral("正在播放")})),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        m_pending = false;
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError())
            return; // no screen-saver service here: nothing to hold
        m_cookie = reply.value();
        // Playback may have stopped while the answer was on its way.
        if (!m_wanted)
            release();
    });
}

void ScreenAwake::release() {
    if (!m_cookie)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.asyncCall(call(QStringLiteral("UnInhibit"), {*m_cookie}));
    // Forgotten even without a connection, so that a later request() is not blocked by an old
    // cookie.
    m_cookie.reset();
}

} // namespace zelvo

#include "moc_ScreenAwake.cpp"
