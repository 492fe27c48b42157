#pragma once

// Window messages: the stand-in for RegisterWindowMessageW, PostMessageW and GetAncestor, and the
// top-level window-procedure delegates that receive them.
//
// A window is a QWidget known by an opaque WindowHandle (windowHandleFor). Handles are never reused
// and never dereferenced, so a stale handle is harmless: posting to it fails.
//
// A posted message is delivered on the UI thread, in posting order per poster, to the delegates
// registered for the target window, in registration order, until one answers "handled". Ownership
// of what lParam points to stays with the poster's protocol; so that nothing leaks:
// - postMessage returns false when the window is already gone; nothing is queued and the poster
//   still owns its data;
// - a queued message that cannot be delivered (the window went away before delivery, the process
//   is shutting down) or that no delegate handled is passed to the disposer registered for its
//   message id (setWindowMessageDisposer), if any, on whatever thread drops it.

#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QWidget;

namespace zelvo::embedding {

struct WindowTag;
using WindowHandle = WindowTag*; // opaque; null means "no window"

using WindowMessageId = unsigned int;

// Same values as the system's GA_PARENT, GA_ROOT, GA_ROOTOWNER.
enum class AncestorKind { Parent = 1, Root = 2, RootOwner = 3 };

// What a delegate answers: a result when it handled the message, nullopt to let others see it.
using WindowProcDelegate = std::function<std::optional<std::intptr_t>(
    WindowHandle window, WindowMessageId message, std::uintptr_t wparam, std::intptr_t lparam)>;

// Called for a message that was queued but never handled (see above). A plain function, so that it
// cannot hold on to an object that is gone by then.
using WindowMessageDisposer = void (*)(WindowMessageId message, std::uintptr_t wparam, std::intptr_t lparam);

// Any thread. The same name gives the same id for the life of the process; ids are nonzero and lie in
// 0xC000..0xFFFF like the system's. 0 only for an empty name or when the range is used up.
WindowMessageId registerWindowMessage(std::string_view name);

// Any thread. Queues the message for window and returns true, or returns false (queuing nothing) when
// window is null, unknown or already destroyed, or message is 0.
bool postMessage(WindowHandle window, WindowMessageId message, std::uintptr_t wparam, std::intptr_t lparam);

// Any thread. Parent: the parent widget's handle (null for a top-level window); Root and RootOwner:
// the top-level window containing window (window itself when it is top level). Null when window is
// unknown or gone.
WindowHandle getAncestor(WindowHandle window, AncestorKind kind);

// Any thread. Registers (or, with null, removes) the disposer of a message id.
void setWindowMessageDisposer(WindowMessageId message, WindowMessageDisposer disposer);

// UI thread. The handle of widget, created on first use; stays valid until the widget is destroyed.
WindowHandle windowHandleFor(QWidget* widget);

// UI thread. The widget behind handle, or null when it is gone.
QWidget* widgetFor(WindowHandle window);

// UI thread. Delegates of a window (the registrar adds them for its view's top-level window).
// Returns a positive id; removeWindowProcDelegate with an unknown id does nothing.
int addWindowProcDelegate(WindowHandle window, WindowProcDelegate delegate);
void removeWindowProcDelegate(int id);

} // namespace zelvo::embedding
