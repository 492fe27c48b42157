#pragma once

#include "embedding/WindowMessages.h"

#include <QPointer>
#include <QWidget>

namespace zelvo::embedding {

// The application's view that the plug-ins are attached to: the client's main window.
class View {
public:
    // UI thread.
    explicit View(QWidget* widget) : m_widget(widget), m_window(widget ? windowHandleFor(widget) : nullptr) {}

    // UI thread. Null once the widget is destroyed.
    QWidget* widget() const { return m_widget.data(); }

    // Any thread. The handle never changes; once the widget is gone, posting to it fails and
    // getAncestor gives null.
    WindowHandle nativeWindow() const { return m_window; }

private:
    QPointer<QWidget> m_widget;
    WindowHandle m_window;
};

} // namespace zelvo::embedding
