#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::dev {

// Gives the calling thread this niceness (0 leaves it as it is). On Linux a thread's niceness is
// its own, set through its thread id.
void setThreadNiceness(int niceness);

// The server's workers. httplib serves one connection per worker for as long as the connection
// lives, so a client that is slow to send its request, or a keep-alive connection that waits for
// the next one, holds a worker all that time. Workers are made when every one is busy, up to
// `maxWorkers`, so that a hundred such connections do not stall the others, while a test's server
// that sees a few requests starts only a few threads.
class WorkerPool : public httplib::TaskQueue {
public:
    // Workers run at `niceness` (0 = as the process does).
    explicit WorkerPool(std::size_t maxWorkers, int niceness = 0);
    ~WorkerPool() override;

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued, then joins every worker.
    void shutdown() override;

    std::size_t workerCount() const;

private:
    void work();

    const std::size_t m_maxWorkers;
    const int m_niceness;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace zelvo::dev
