#pragma once

#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::bench {

inline qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Times when no CPU of the machine ran at all. A virtual machine whose host throttles or
// deschedules it stops all its CPUs for tens of milliseconds (seen here: both CPUs without a single
// perf sample for 15-27 ms, every 100 ms, while the machine was busy); a thread of the program cannot
// run then, whatever it does. One real-time thread per CPU, pinned to it, wakes every millisecond;
// where all of them were late at once, the machine was paused. Needs the right to real-time
// scheduling (root); without it nothing is known and nothing is discounted.
class MachinePauses {
public:
    MachinePauses() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                m_cpus.push_back(std::make_unique<Cpu>());
        std::atomic<int> started = 0, refused = 0;
        int index = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            Cpu* watch = m_cpus[std::size_t(index++)].get();
            watch->thread = std::thread([this, watch, cpu, &started, &refused] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                const sched_param fifo{1};
                const bool ok = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 &&
                                pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
                (ok ? started : refused) += 1;
                if (ok)
                    watchLoop(*watch);
            });
        }
        while (started + refused < int(m_cpus.size()))
            std::this_thread::yield();
        m_available = refused == 0 && !m_cpus.empty();
        if (!m_available)
            stop();
    }
    ~MachinePauses() { stop(); }
    MachinePauses(const MachinePauses&) = delete;
    MachinePauses& operator=(const MachinePauses&) = delete;

    bool available() const { return m_available; }

    // How long, within [fromNs, toNs] on the monotonic clock, no CPU of the machine ran.
    double pausedMs(qint64 fromNs, qint64 toNs) const {
        if (!m_available)
            return 0;
        std::vector<std::pair<qint64, qint64>> common{{fromNs, toNs}};
        for (const auto& cpu : m_cpus) {
            std::vector<std::pair<qint64, qint64>> gaps;
            {
                std::lock_guard lock(cpu->mutex);
                gaps = cpu->gaps;
            }
            std::vector<std::pair<qint64, qint64>> next;
            for (const auto& [a, b] : common)
                for (const auto& [c, d] : gaps)
                    if (std::max(a, c) < std::min(b, d))
                        next.push_back({std::max(a, c), std::min(b, d)});
            common = std::move(next);
        }
        qint64 total = 0;
        for (const auto& [a, b] : common)
            total += b - a;
        return double(total) / 1e6;
    }

private:
    struct Cpu {
        std::thread thread;
        std::mutex mutex;
        std::vector<std::pair<qint64, qint64>> gaps; // [late since, woke] when a wake-up came > 2 ms late
    };

    void watchLoop(Cpu& cpu) {
        qint64 last = monotonicNs();
        while (!m_stopping.load(std::memory_order_relaxed)) {
            const timespec ms{0, 1000000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
            const qint64 now = monotonicNs();
            // Due at last + 1 ms: anything later than that was time this CPU did not run.
            if (now - last > 3000000) {
                std::lock_guard lock(cpu.mutex);
                cpu.gaps.push_back({last + 1000000, now});
            }
            last = now;
        }
    }

    void stop() {
        m_stopping = true;
        for (const auto& cpu : m_cpus)
            if (cpu->thread.joinable())
                cpu->thread.join();
    }

    std::vector<std::unique_ptr<Cpu>> m_cpus;
    std::atomic<bool> m_stopping = false;
    bool m_available = false;
};

// The UI thread's stalls: a 1-ms precise timer on the calling thread, whose longest gap while
// measuring is the longest time the thread could not turn its event loop. For that gap it also
// tells what the thread did: ran (its CPU time), waited for a core (its run-queue time), or neither
// (blocked in a call or asleep), and how much of it the whole machine was paused (MachinePauses).
class StallProbe {
public:
    struct Stall {
        double ms = 0;       // the gap beyond the timer's 1 ms
        double ranMs = 0;    // CPU time the thread used in it
        double queuedMs = 0; // time it was ready but had no core
        double pausedMs = 0; // time no CPU of the machine ran
        qint64 atMs = 0;     // when it ended, on this probe's clock
        double longestMs = 0; // the longest gap of the measurement, machine pauses included

        // The gap the thread and the programs beside it caused: without the machine's pauses.
        double net() const { return ms - pausedMs; }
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
        m_measuring = true;
        mark();
    }
    // Ends it and returns its longest stall without the machine's pauses.
    Stall end() {
        m_measuring = false;
        Stall worst;
        for (const Gap& g : m_gaps) {
            Stall s{g.ms, g.ranMs, g.queuedMs, m_pauses.pausedMs(g.fromNs, g.toNs), (g.toNs - m_start) / 1000000};
            worst.longestMs = std::max(worst.longestMs, s.ms);
            if (s.net() > worst.net()) {
                const double longest = worst.longestMs;
                worst = s;
                worst.longestMs = longest;
            }
        }
        return worst;
    }
    qint64 elapsedMs() const { return (monotonicNs() - m_start) / 1000000; }

    void print(const char* what, const Stall& s) const {
        std::printf("%s: %.2f ms (the thread ran %.1f ms of it, waited for a core %.1f ms", what, s.net(), s.ranMs,
                    s.queuedMs);
        if (m_pauses.available())
            std::printf("; the machine's pauses, %.1f ms, not counted; longest gap with them %.2f ms)\n", s.pausedMs,
                        s.longestMs);
        else
            std::printf("; machine pauses unknown: no real-time scheduling)\n");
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
    MachinePauses m_pauses;
    qint64 m_start = 0;
    QTimer m_timer;
    bool m_measuring = false;
    qint64 m_last = 0, m_lastCpu = 0, m_lastQueued = 0;
    std::vector<Gap> m_gaps;
};

} // namespace zelvo::bench
