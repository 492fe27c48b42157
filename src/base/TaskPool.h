#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

namespace zelvo {

// A pool with a fixed number of slots: at most `slotCount` tasks run at a time, the others wait in
// the order they asked. The file browser carries a one-slot pool for the uploads it starts.
// The slots live apart from the pool object: a task that is running or waiting when the pool (or
// the page that held it) is deleted still runs to its end and passes its slot on. UI thread only.
class TaskPool : public QObject {
    Q_OBJECT
public:
    explicit TaskPool(int slotCount, QObject* parent = nullptr);

    int slotCount() const { return m_slots->count; }
    int running() const { return m_slots->running; }
    int waiting() const { return int(m_slots->waiters.size()); }

    // Runs the task once a slot is free and frees the slot when it ends (also when it throws).
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> task);

private:
    struct Shared {
        int count = 1;
        int running = 0;
        // Suspended tasks waiting for a slot, oldest first; a freed slot passes to the first.
        std::deque<std::coroutine_handle<>> waiters;
    };
    struct SlotAwaiter;
    static QCoro::Task<void> runIn(std::shared_ptr<Shared> shared, std::function<QCoro::Task<void>()> task);
    static void releaseSlot(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_slots;
};

} // namespace zelvo
