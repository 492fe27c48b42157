#include "base/TaskPool.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>

namespace zelvo {

struct TaskPool::SlotAwaiter {
    Shared* shared;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { shared->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

TaskPool::TaskPool(int slotCount, QObject* parent) : QObject(parent), m_slots(std::make_shared<Shared>()) {
    m_slots->count = qMax(1, slotCount);
}

QCoro::Task<void> TaskPool::run(std::function<QCoro::Task<void>()> task) {
    return runIn(m_slots, std::move(task));
}

// Static, with the shared held by the coroutine frame itself: nothing here touches the pool object,
// which may be gone by the time the task ends.
QCoro::Task<void> TaskPool::runIn(std::shared_ptr<Shared> shared, std::function<QCoro::Task<void>()> task) {
    if (shared->running < shared->count && shared->waiters.empty())
        ++shared->running;
    else
        co_await SlotAwaiter{shared.get()}; // resumed holding the slot its predecessor passed on
    std::exception_ptr error;
    try {
        co_await task();
    } catch (...) {
        error = std::current_exception();
    }
    releaseSlot(shared);
    if (error)
        std::rethrow_exception(error);
}

void TaskPool::releaseSlot(const std::shared_ptr<Shared>& shared) {
    if (shared->waiters.empty()) {
        --shared->running;
        return;
    }
    const std::coroutine_handle<> next = shared->waiters.front();
    shared->waiters.pop_front();
    // Resumed from the event loop rather than inside the finishing task's frame; the application
    // object is the context because the pool may be gone.
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}

} // namespace zelvo

#include "moc_TaskPool.cpp"
