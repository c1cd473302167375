// The job's workers: tasks submitted as Soon start before the others.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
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

} // namespace
} // namespace pano
