#pragma once

#include <QWidget>

namespace zelvo {

// The client's one top-level window, with the window-manager operations start-up and the
// desktop integration need: centring, close interception, and close/resize notifications.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 800;
    static constexpr int kMinimumWidth = 960;
    static constexpr int kMinimumHeight = 600;

    explicit AppWindow(QWidget* parent = nullptr);

    // With interception on, the close button only raises closeRequested(); the window stays.
    void setPreventClose(bool prevent);
    bool isPreventClose() const { return m_preventClose; }

    // Centres the window at its current size in the available area of the screen under the
    // mouse pointer (the primary screen when no screen contains it).
    void centreOnPointerScreen();

    // Leaves full-screen, maximised and minimised states, as the window is prepared for showing.
    void restoreNormalState();

    // Closes the window even with interception on (the confirmed close path and the exit).
    void closeForReal();

signals:
    void closeRequested();
    void resized(QSize size);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_preventClose = false;
    bool m_closing = false;
};

} // namespace zelvo
