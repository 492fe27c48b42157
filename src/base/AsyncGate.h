#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace zelvo {

// Lets one coroutine at a time through a sequence of awaited steps on the UI thread, so that
// two such sequences (for example storing renewed tokens and clearing the session) never
// interleave their writes.
class AsyncGate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> enter() {
        while (m_busy)
            co_await qCoro(this, &AsyncGate::left);
        m_busy = true;
    }

    void leave() {
        m_busy = false;
        emit left();
    }

signals:
    void left();

private:
    bool m_busy = false;
};

} // namespace zelvo
