// The job's workers: tasks submitted as Soon start before the others.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pano {
namespace {

TEST(ThreadPool, soonTasksStartBeforeTheOthersEachKindInItsOrder)
{
    // One worker makes the start order deterministic; with more, tasks could record their names in
    // another order.
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto blocker = pool.submit([released] {
        released.wait();
        return 0;
    });
    std::mutex mutex;
    std::vector<char> started;
    auto task = [&](char name) {
        // The name is copied because the parameter is gone when the task runs; the mutex and
        // vector outlive it.
        return [&, name] {
            std::lock_guard lock(mutex);
            started.push_back(name);
            return name;
        };
    };
    std::vector<std::future<char>> results;
    results.push_back(pool.submit(task('a')));
    results.push_back(pool.submit(task('b')));
    results.push_back(pool.submit(task('S'), ThreadPool::Turn::Soon));
    results.push_back(pool.submit(task('c')));
    results.push_back(pool.submit(task('T'), ThreadPool::Turn::Soon));
    // Released after all five are queued; otherwise the worker could start 'a' before 'S' arrives.
    release.set_value();
    blocker.get();
    for (auto& result : results)
        result.get();
    // S and T overtake a and b, though submitted later.
    EXPECT_EQ(started, (std::vector<char>{'S', 'T', 'a', 'b', 'c'}));
}

// Work shared between this thread and helpers ends on every thread before a failure
// of any of them is raised: the work touches what the caller owns.
TEST(RunTogether, aFailureIsRaisedOnceEveryShareHasEnded)
{
    for (const unsigned failing : {0u, 2u}) {
        SCOPED_TRACE("share " + std::to_string(failing) + " raises");
        ThreadPool pool(3);
        std::atomic<int> next{0}, done{0};
        bool stopped = false;
        const auto work = [&](unsigned share) {
            if (share == failing)
                throw std::runtime_error("share failed");
            while (next.fetch_add(1) < 200)
                std::this_thread::yield();
            ++done;
        };
        EXPECT_THROW(runTogether(&pool, 3, work, [&] { stopped = true; next = 200; }), std::runtime_error);
        EXPECT_EQ(done.load(), 3); // the other three shares ran to their end
        EXPECT_EQ(stopped, failing == 0); // only this thread's failure stops the others
    }
}

// A process held to some processors (taskset) starts as many workers as it may use.
TEST(UsableProcessors, followTheProcessorsTheProcessMayRunOn)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usableProcessors(), static_cast<unsigned>(CPU_COUNT(&before)));
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor: nothing to hold the test to";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned held = usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 2u);
}

} // namespace
} // namespace pano
