#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace zelvo::test {

// The desktop's screen-saver service on the test's private session bus: records what it is asked.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // False when there is no session bus or the name is taken.
    bool publish() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                                  QDBusConnection::ExportAllSlots);
    }
    ~FakeScreenSaver() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }

    // Inhibitions held now.
    int held() const { return int(m_held.size()); }
    int inhibitCalls = 0;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        Q_UNUSED(application);
        Q_UNUSED(reason);
        ++inhibitCalls;
        m_held.append(++m_next);
        return m_next;
    }
    void UnInhibit(uint cookie) { m_held.removeAll(cookie); }

private:
    QList<uint> m_held;
    uint m_next = 0;
};

} // namespace zelvo::test
