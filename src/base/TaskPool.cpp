#include "base/TaskPool.h"

#include <QPointer>
#include <QTimer>

#include <exception>

namespace zelvo {

struct TaskPool::SlotAwaiter {
    TaskPool* pool;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { pool->m_waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

TaskPool::TaskPool(int slotCount, QObject* parent) : QObject(parent), m_slots(qMax(1, slotCount)) {}

QCoro::Task<void> TaskPool::run(std::function<QCoro::Task<void>()> task) {
    if (m_running < m_slots && m_waiters.empty())
        ++m_running;
    else
        co_await SlotAwaiter{this}; // resumed holding the slot its predecessor passed on
    std::exception_ptr error;
    try {
        co_await task();
    } catch (...) {
        error = std::current_exception();
    }
    releaseSlot();
    if (error)
        std::rethrow_exception(error);
}

void TaskPool::releaseSlot() {
    if (m_waiters.empty()) {
        --m_running;
        return;
    }
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // Resumed from the event loop rather than inside the finishing task's frame.
    QTimer::singleShot(0, this, [next] { next.resume(); });
}

} // namespace zelvo
