#pragma once
// Waiting for a group of tasks that work on the caller's data.
#include <exception>
#include <future>
#include <vector>

namespace Tz::seamline {

// Waits for every task in start order, then passes on the first exception: no task may still
// run on the caller's data when the caller sees it.
inline void waitAll(std::vector<std::future<void>>& tasks)
{
    std::exception_ptr first;
    for (std::future<void>& f : tasks) {
        try {
            f.get();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace Tz::seamline
