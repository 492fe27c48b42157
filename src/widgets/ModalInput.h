#pragma once

class QEvent;
class QObject;
class QWidget;

namespace zelvo {

// Whether `event`, on its way to `watched`, is keyboard or mouse input for the part of the window
// that `overlay` covers: an overlay that is modal to its window swallows it (from an application
// event filter), so that nothing below it can be clicked or typed into. Input for the overlay
// itself and for other windows (dialogs) passes.
bool isInputBelowOverlay(const QWidget* overlay, QObject* watched, const QEvent* event);

} // namespace zelvo
