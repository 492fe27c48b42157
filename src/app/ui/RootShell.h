#pragma once

#include <QWidget>

namespace zelvo {

class AppWindow;
class HomeGate;

// The root view: owns the window's content for the life of the window. It listens to the
// window's events, applies the theme and shows the HomeGate.
class RootShell : public QWidget {
    Q_OBJECT
public:
    explicit RootShell(AppWindow* window);

    HomeGate* homeGate() const { return m_homeGate; }

private:
    void onCloseRequested();

    AppWindow* m_window;
    HomeGate* m_homeGate;
};

} // namespace zelvo
