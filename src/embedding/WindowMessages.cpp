#include "embedding/WindowMessages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo::embedding {

namespace {

constexpr WindowMessageId kFirstMessageId = 0xC000;
constexpr WindowMessageId kLastMessageId = 0xFFFF;

struct WindowEntry {
    QPointer<QWidget> widget;
    WindowHandle parent = nullptr;
    WindowHandle root = nullptr;
};

struct Delegate {
    int id;
    WindowHandle window;
    WindowProcDelegate function;
};

// Keeps the parent/root links of registered widgets current when they are reparented.
class ParentWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class Registry {
public:
    static Registry& instance() {
        // Never destroyed: posters on other threads may still call in while the process exits.
        static Registry* registry = new Registry;
        return *registry;
    }

    std::mutex mutex;
    std::map<std::string, WindowMessageId, std::less<>> names;
    WindowMessageId nextId = kFirstMessageId;
    std::map<WindowMessageId, WindowMessageDisposer> disposers;
    std::map<WindowHandle, WindowEntry> windows;
    std::map<const QWidget*, WindowHandle> byWidget;
    std::uintptr_t nextHandle = 1;
    // Lives on the UI thread as a child of the application; posted messages are queued on it.
    QObject* context = nullptr;
    ParentWatcher* watcher = nullptr;

    // UI thread only.
    std::vector<Delegate> delegates;
    int nextDelegate = 1;

    WindowMessageDisposer disposerFor(WindowMessageId id) {
        std::lock_guard lock(mutex);
        const auto it = disposers.find(id);
        return it == disposers.end() ? nullptr : it->second;
    }

    // Caller holds the mutex.
    void linkLocked(WindowHandle handle, QWidget* widget) {
        WindowEntry& entry = windows[handle];
        QWidget* parent = widget->parentWidget();
        QWidget* top = widget->window();
        entry.parent = parent ? handleLocked(parent) : nullptr;
        entry.root = top == widget ? handle : handleLocked(top);
    }

    // Caller holds the mutex; UI thread.
    WindowHandle handleLocked(QWidget* widget) {
        const auto found = byWidget.find(widget);
        if (found != byWidget.end())
            return found->second;
        ensureContextLocked();
        const auto handle = reinterpret_cast<WindowHandle>(nextHandle++);
        byWidget[widget] = handle;
        windows[handle].widget = widget;
        linkLocked(handle, widget);
        widget->installEventFilter(watcher);
        QObject::connect(widget, &QObject::destroyed, context, [handle, widget]() {
            Registry& r = Registry::instance();
            std::lock_guard lock(r.mutex);
            r.windows.erase(handle);
            r.byWidget.erase(widget);
        });
        return handle;
    }

    void ensureContextLocked() {
        if (context)
            return;
        context = new QObject(QCoreApplication::instance());
        watcher = new ParentWatcher(context);
        QObject::connect(context, &QObject::destroyed, []() {
            Registry& r = Registry::instance();
            std::lock_guard lock(r.mutex);
            r.context = nullptr;
            r.watcher = nullptr;
        });
    }
};

bool ParentWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ParentChange && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        Registry& r = Registry::instance();
        std::lock_guard lock(r.mutex);
        const auto it = r.byWidget.find(widget);
        if (it != r.byWidget.end())
            r.linkLocked(it->second, widget);
    }
    return false;
}

// One queued message. Whatever happens to it, it ends either handled by a delegate or passed to the
// disposer of its id: the destructor covers a message that was never delivered, including one
// whose queued event Qt throws away at shutdown.
struct PendingMessage {
    WindowHandle window = nullptr;
    WindowMessageId message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    bool handled = false;

    ~PendingMessage() {
        if (handled)
            return;
        if (WindowMessageDisposer dispose = Registry::instance().disposerFor(message))
            dispose(message, wparam, lparam);
    }

    void deliver() {
        Registry& r = Registry::instance();
        {
            std::lock_guard lock(r.mutex);
            if (!r.windows.count(window))
                return; // the window went away after the post
        }
        // Delegates may register or remove delegates while they run: walk a snapshot of the ids and
        // skip any that is gone by its turn.
        std::vector<int> ids;
        for (const Delegate& d : r.delegates)
            if (d.window == window)
                ids.push_back(d.id);
        for (int id : ids) {
            WindowProcDelegate function;
            for (const Delegate& d : r.delegates)
                if (d.id == id)
                    function = d.function;
            if (!function)
                continue;
            if (function(window, message, wparam, lparam)) {
                handled = true;
                return;
            }
        }
    }
};

} // namespace

WindowMessageId registerWindowMessage(std::string_view name) {
    if (name.empty())
        return 0;
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    const auto it = r.names.find(name);
    if (it != r.names.end())
        return it->second;
    if (r.nextId > kLastMessageId)
        return 0;
    const WindowMessageId id = r.nextId++;
    r.names.emplace(std::string(name), id);
    return id;
}

bool postMessage(WindowHandle window, WindowMessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!window || message == 0)
        return false;
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    if (!r.context || !r.windows.count(window))
        return false;
    auto pending = std::make_shared<PendingMessage>();
    pending->window = window;
    pending->message = message;
    pending->wparam = wparam;
    pending->lparam = lparam;
    // Posting an event is thread-safe; holding the mutex keeps the context alive meanwhile.
    QMetaObject::invokeMethod(
        r.context, [pending]() { pending->deliver(); }, Qt::QueuedConnection);
    return true;
}

WindowHandle getAncestor(WindowHandle window, AncestorKind kind) {
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    const auto it = r.windows.find(window);
    if (it == r.windows.end())
        return nullptr;
    if (kind == AncestorKind::Parent)
        return it->second.parent;
    return it->second.root;
}

void setWindowMessageDisposer(WindowMessageId message, WindowMessageDisposer disposer) {
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    if (disposer)
        r.disposers[message] = disposer;
    else
        r.disposers.erase(message);
}

WindowHandle windowHandleFor(QWidget* widget) {
    if (!widget)
        return nullptr;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    return r.handleLocked(widget);
}

QWidget* widgetFor(WindowHandle window) {
    Registry& r = Registry::instance();
    std::lock_guard lock(r.mutex);
    const auto it = r.windows.find(window);
    return it == r.windows.end() ? nullptr : it->second.widget.data();
}

int addWindowProcDelegate(WindowHandle window, WindowProcDelegate delegate) {
    Registry& r = Registry::instance();
    const int id = r.nextDelegate++;
    r.delegates.push_back({id, window, std::move(delegate)});
    return id;
}

void removeWindowProcDelegate(int id) {
    Registry& r = Registry::instance();
    std::erase_if(r.delegates, [id](const Delegate& d) { return d.id == id; });
}

} // namespace zelvo::embedding
