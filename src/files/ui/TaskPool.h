#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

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
    int waiting() const { return m_waiting; }

    // Runs the task once a slot is free and frees the slot when it ends (also when it throws).
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> task);

signals:
    void released();

private:
    int m_slots;
    int m_running = 0;
    int m_waiting = 0;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};

} // namespace zelvo
