/*
 * Picks out key, mouse and wheel events by type, then decides by where the target widget sits
 * relative to the overlay.
 */
#include "widgets/ModalInput.h"

#include <QEvent>
#include <QWidget>

namespace zelvo {

bool isInputBelowOverlay(const QWidget* overlay, QObject* watched, const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel: {
        // Not every watched object is a widget: a QWindow gives null here and its event passes.
        auto* target = qobject_cast<QWidget*>(watched);
        return overlay->isVisible() && target && target != overlay && !overlay->isAncestorOf(target) &&
               target->window() == overlay->window();
    }
    default:
        return false;
    }
}

} // namespace zelvo
