#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>

namespace zelvo {

// A pool with a fixed number of slots: at most `slotCount` tasks run at a time, the others wait in
// the order they asked. The file browser carries a one-slot pool for the uploads it starts.
// UI thread only.
class TaskPool : public QObject {
    Q_OBJECT
public:
    explicit TaskPool(int slotCount, QObject* parent = nullptr);

    int slotCount() const { return m_slots; }
    int running() const { return m_running; }
    int waiting() const { return int(m_waiters.size()); }

    // Runs the task once a slot is free and frees the slot when it ends (also when it throws).
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> task);

private:
    struct SlotAwaiter;
    void releaseSlot();

    int m_slots;
    int m_running = 0;
    // Suspended tasks waiting for a slot, oldest first; a freed slot passes to the first.
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace zelvo
