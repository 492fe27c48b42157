#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace zelvo::bench {

// The UI thread's stalls: a 1-ms precise timer on the calling thread, whose longest gap while
// measuring is the longest time the thread could not turn its event loop. For that gap it also
// tells what the thread did: ran (its CPU time), waited for a core (its run-queue time), or neither
// (blocked in a call or asleep).
class StallProbe {
public:
    struct Stall {
        double ms = 0;       // the gap beyond the timer's 1 ms
        double ranMs = 0;    // CPU time the thread used in it
        double queuedMs = 0; // time it was ready but had no core
        qint64 atMs = 0;     // when it ended, on this probe's clock
    };

    StallProbe() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY)) {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    ~StallProbe() {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // Starts a new measurement.
    void begin() {
        m_worst = {};
        m_measuring = true;
        mark();
    }
    // Ends it and returns its longest stall.
    Stall end() {
        m_measuring = false;
        return m_worst;
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    static void print(const char* what, const Stall& s) {
        std::printf("%s: %.2f ms (the thread ran %.1f ms of it, waited for a core %.1f ms)\n", what, s.ms, s.ranMs,
                    s.queuedMs);
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = cpuNs(), queued = queuedNs();
        const double gapMs = double(now - m_last) / 1e6 - 1.0;
        if (m_measuring && gapMs > m_worst.ms)
            m_worst = {gapMs, double(cpu - m_lastCpu) / 1e6, double(queued - m_lastQueued) / 1e6, m_clock.elapsed()};
        m_last = now;
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }
    void mark() {
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = cpuNs();
        m_lastQueued = queuedNs();
    }
    static qint64 cpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    qint64 queuedNs() const {
        char text[128] = {};
        if (m_schedstat < 0 || ::pread(m_schedstat, text, sizeof text - 1, 0) <= 0)
            return 0;
        long long ran = 0, queued = 0;
        std::sscanf(text, "%lld %lld", &ran, &queued);
        return queued;
    }

    const int m_schedstat;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_measuring = false;
    qint64 m_last = 0, m_lastCpu = 0, m_lastQueued = 0;
    Stall m_worst;
};

} // namespace zelvo::bench
