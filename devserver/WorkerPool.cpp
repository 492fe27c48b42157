/*
 * Runs queued tasks on threads that are started on demand. enqueue either starts a worker or wakes
 * one, and each worker loops in work, taking tasks from the front of the queue. The queue, the
 * idle count, the worker list and the stop flag are shared under one mutex, which is released
 * while a task runs.
 */
#include "WorkerPool.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zelvo::dev {

void setThreadNiceness(int niceness) {
    if (niceness != 0)
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), niceness);
}

WorkerPool::WorkerPool(std::size_t maxWorkers, int niceness)
    : m_maxWorkers(maxWorkers == 0 ? 1 : maxWorkers), m_niceness(niceness) {}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_tasks.push_back(std::move(task));
    // An idle worker may already be woken for an earlier task: count the queue, not only m_idle.
    if (m_idle < m_tasks.size() && m_workers.size() < m_maxWorkers)
        m_workers.emplace_back([this] { work(); });
    else
        m_wake.notify_one();
}

void WorkerPool::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Swapping under the lock leaves the member list empty, so a second call, such as the
        // destructor's after an explicit shutdown, joins nothing.
        workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (auto& worker : workers)
        worker.join();
}

std::size_t WorkerPool::workerCount() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

void WorkerPool::work() {
    setThreadNiceness(m_niceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty())
            return; // stopping, and nothing left to run
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace zelvo::dev
