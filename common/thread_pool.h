// A fixed set of worker threads owned by one job. Tasks return their result through
// a future; the job's own thread keeps the order of the results. Destroying the pool
// drops the tasks not yet started and waits for the running ones, so a job that
// ends by an error never leaves a worker touching its buffers.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace pano {

// The processors this process may run on (as taskset or a cgroup's cpuset leaves them),
// at least 1: the workers worth starting, where more would only wait for them.
inline unsigned usableProcessors()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1u, std::thread::hardware_concurrency());
}

class ThreadPool {
public:
    explicit ThreadPool(unsigned threads)
    {
        if (threads == 0)
            threads = 1;
        for (unsigned i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { run(); });
    }

    ~ThreadPool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_queue.clear();
            m_soon.clear();
        }
        m_wake.notify_all();
        for (auto& worker : m_workers)
            worker.join();
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(m_workers.size()); }

    // Tasks start in the order they were submitted, those submitted as Soon before all others.
    enum class Turn { InOrder, Soon };

    template <class Function>
    auto submit(Function function, Turn turn = Turn::InOrder) -> std::future<decltype(function())>
    {
        using Result = decltype(function());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
        auto future = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            (turn == Turn::Soon ? m_soon : m_queue).emplace_back([task] { (*task)(); });
        }
        m_wake.notify_one();
        return future;
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_closing || !m_queue.empty() || !m_soon.empty(); });
                if (m_closing)
                    return;
                std::deque<std::function<void()>>& queue = m_soon.empty() ? m_queue : m_soon;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::deque<std::function<void()>> m_soon;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
};

// Runs work(0) on this thread and work(1) .. work(helpers) on the pool's workers at
// once, and returns once every one has ended, also when one raises (they touch what the
// caller owns): the first failure is raised then, this thread's after stop() has told
// the others to leave their share.
template <class Work, class Stop>
void runTogether(ThreadPool* pool, unsigned helpers, const Work& work, const Stop& stop)
{
    std::vector<std::future<void>> helping;
    std::exception_ptr failure;
    try {
        for (unsigned i = 1; i <= helpers; ++i)
            helping.push_back(pool->submit([&work, i] { work(i); }));
        work(0u);
    } catch (...) {
        failure = std::current_exception();
        stop();
    }
    for (auto& helper : helping) {
        try {
            helper.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pano
