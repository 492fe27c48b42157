#pragma once

#include <QObject>

#include <optional>

namespace zelvo {

// Keeps the display from blanking while media plays, through the desktop's screen-saver service
// on the session bus (org.freedesktop.ScreenSaver). Without a session bus or the service it does
// nothing. Calls are asynchronous: the UI thread never waits for the bus.
class ScreenAwake : public QObject {
    Q_OBJECT
public:
    explicit ScreenAwake(QObject* parent = nullptr);
    ~ScreenAwake() override; // lets the display sleep again

    void setAwake(bool awake);
    bool wantsAwake() const { return m_wanted; }

private:
    void request();
    void release();

    bool m_wanted = false;
    bool m_pending = false;       // an Inhibit call is under way
    std::optional<uint> m_cookie; // the held inhibition
};

} // namespace zelvo
