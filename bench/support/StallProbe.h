#pragma once

#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zelvo::bench {

inline qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The UI thread's stalls: a 1-ms precise timer on the calling thread, whose longest gap while
// measuring is the longest time the thread could not turn its event loop, and the 99th percentile
// of all its gaps. For the longest gap it also tells what the thread did: ran (its CPU time),
// waited for a core (its run-queue time), or neither (blocked in a call or asleep).
//
// An earlier probe also subtracted times it took for pauses of the whole (virtual) machine, seen
// as real-time threads on every CPU waking late at once. On this machine that was wrong: it
// subtracted 9.3 ms from a gap in which the UI thread itself ran 13.5 ms (real-time threads are
// throttled by the kernel while ordinary ones run). Every gap now counts in full.
class StallProbe {
public:
    struct Stall {
        double ms = 0;       // the longest gap beyond the timer's 1 ms
        double ranMs = 0;    // CPU time the thread used in it
        double queuedMs = 0; // time it was ready but had no core
        qint64 atMs = 0;     // when it ended, on this probe's clock
        double p99Ms = 0;    // the 99th percentile of every gap beyond 1 ms (0 when none)

        double net() const { return ms; }
    };

    StallProbe() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY)) {
        m_start = monotonicNs();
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
        m_gaps.clear();
        m_intervals.clear();
        m_measuring = true;
        mark();
    }
    // Ends it and returns its longest stall without the machine's pauses.
    Stall end() {
        m_measuring = false;
        Stall worst;
        for (const Gap& g : m_gaps)
            if (g.ms > worst.ms)
                worst = {g.ms, g.ranMs, g.queuedMs, (g.toNs - m_start) / 1000000, 0};
        if (!m_intervals.empty()) {
            std::vector<double> sorted = m_intervals;
            const std::size_t at = std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * 0.99));
            std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(at), sorted.end());
            worst.p99Ms = std::max(0.0, sorted[at]);
        }
        return worst;
    }
    qint64 elapsedMs() const { return (monotonicNs() - m_start) / 1000000; }

    void print(const char* what, const Stall& s) const {
        std::printf("%s: longest %.2f ms (the thread ran %.1f ms of it, waited for a core %.1f ms), p99 %.2f ms\n", what,
                    s.ms, s.ranMs, s.queuedMs, s.p99Ms);
    }

private:
    struct Gap {
        qint64 fromNs, toNs;
        double ms, ranMs, queuedMs;
    };

    void tick() {
        const qint64 now = monotonicNs();
        const qint64 cpu = cpuNs(), queued = queuedNs();
        const double gapMs = double(now - m_last) / 1e6 - 1.0;
        if (m_measuring)
            m_intervals.push_back(gapMs);
        if (m_measuring && gapMs > 2.0)
            m_gaps.push_back({m_last + 1000000, now, gapMs, double(cpu - m_lastCpu) / 1e6,
                              double(queued - m_lastQueued) / 1e6});
        m_last = now;
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }
    void mark() {
        m_last = monotonicNs();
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
    qint64 m_start = 0;
    QTimer m_timer;
    bool m_measuring = false;
    qint64 m_last = 0, m_lastCpu = 0, m_lastQueued = 0;
    std::vector<Gap> m_gaps;
    std::vector<double> m_intervals;
};

} // namespace zelvo::bench
