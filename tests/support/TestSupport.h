#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QRect>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

class QWidget;

namespace zelvo::test {

// Handles the events that are due, sleeping until one comes but no longer than maxWaitMs, then
// runs deferred deletions. QCoreApplication::processEvents(flags, ms) drops WaitForMoreEvents and
// would keep a core busy the whole time a test waits, slowing the test run beside it.
void waitForEvents(int maxWaitMs);

// Runs the event loop until the task finishes and returns its value; an exception thrown by the
// task is rethrown here. Fails (throws) after timeoutMs so that a hung coroutine cannot hang a test.
template <typename T>
T await(QCoro::Task<T>&& task, int timeoutMs = 20000)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        if (deadline.hasExpired())
            throw std::runtime_error("await: task did not finish in time");
        waitForEvents(20);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Spins the event loop until pred() holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Spins the event loop for the given time.
void spin(int ms);

// The process's peak resident memory in MB (VmHWM); -1 when it cannot be read.
qint64 peakResidentMb();

// A PNG of one colour, for thumbnails whose painting a test can recognise.
QByteArray plainPng(QSize size, QColor colour);

// How many pixels of `area` (the widget's coordinates) show exactly `colour` when rendered now.
int pixelsOfColour(QWidget* widget, QRect area, QColor colour);

// Records a secret that the run handed out (a token, a password...). The last test of the run
// fails if any recorded secret shows up in the captured debug output.
void recordSecret(const QString& secret);

// Collects the Qt debug output written while it lives (and still passes it on to the run's log).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // How many lines contain the text.
    int count(const QString& text) const;
};

} // namespace zelvo::test
