/*
 * Sizes and places the top-level window and decides what a close event does: while interception is
 * on and closeForReal() has not run, the event is refused and turned into closeRequested(),
 * leaving the decision to whoever is connected.
 */
#include "desktop/AppWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace zelvo {

AppWindow::AppWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kDefaultWidth, kDefaultHeight);
}

void AppWindow::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
}

void AppWindow::centreOnPointerScreen()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A saved size from a larger display, or the minimum size on a small one, must not push the
    // title bar off this display.
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).boundedTo(area.size()));
    // The minimum is lowered first because a widget cannot be resized below it: on an 800 x 560
    // area the minimum becomes 800 x 560, and a 1280 x 800 window then shrinks to fit.
    const QSize size = this->size().boundedTo(area.size());
    resize(size);
    move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void AppWindow::restoreNormalState()
{
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
}

void AppWindow::closeForReal()
{
    // Set before close(), which runs closeEvent() inside the call; it is not cleared again, so
    // later closes pass too.
    m_closing = true;
    close();
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    if (m_preventClose && !m_closing) {
        event->ignore();
        emit closeRequested();
        return;
    }
    QWidget::closeEvent(event);
}

void AppWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized(size());
}

} // namespace zelvo

#include "moc_AppWindow.cpp"
