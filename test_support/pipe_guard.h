// A named pipe for the tests of readers that must not wait on one: made in a test's
// folder, and a guard that runs a read on a thread of its own, so that a read which
// blocks fails the test instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pano::testing {

// Makes a named pipe at path, with no writer.
inline void makePipe(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the named pipe " + path);
}

// Runs read and tells whether it returned on its own. A read still blocked after a
// generous while (a hang guard, not a timing goal) is let go by a writer that opens
// the pipe and closes it at once, and the guard says false.
inline bool returnsWithoutAWriter(const std::string& pipe, const std::function<void()>& read)
{
    std::packaged_task<void()> task(read);
    std::future<void> done = task.get_future();
    std::thread reader(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    reader.join();
    done.get(); // what the read raised, if anything
    return returned;
}

} // namespace pano::testing
