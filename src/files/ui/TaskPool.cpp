#include "files/ui/TaskPool.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace zelvo {

TaskPool::TaskPool(int slotCount, QObject* parent) : QObject(parent), m_slots(qMax(1, slotCount)) {}

QCoro::Task<void> TaskPool::run(std::function<QCoro::Task<void>()> task) {
    QPointer<TaskPool> self(this);
    // Tickets keep the waiting order: a task may start only when every earlier one has.
    const quint64 ticket = m_nextTicket++;
    ++m_waiting;
    while (m_running >= m_slots || ticket != m_serving) {
        co_await qCoro(this, &TaskPool::released);
        if (!self)
            co_return;
    }
    --m_waiting;
    ++m_serving;
    ++m_running;
    // Let the next waiter look again: it may start too when slots remain.
    if (m_waiting > 0)
        emit released();
    std::exception_ptr error;
    try {
        co_await task();
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        --m_running;
        emit released();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace zelvo
