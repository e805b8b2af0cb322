#pragma once
// Holds a point-data lock on a thread of its own for its lifetime, so that the code under test
// meets a lock held by another thread.
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace Tz::testsupport {

class LockBlocker {
public:
    LockBlocker(Kr_1_1::SmartPtr<PtDataScan> access, PtDataAccess::LockAccessMode mode = PtDataAccess::LOCK_READ)
    {
        std::promise<void> locked;
        std::future<void> ready = locked.get_future();
        thread_ = std::thread([this, access, mode, &locked] {
            PtDataAccessLock lock(access.get(), mode, 0);
            locked.set_value();
            std::unique_lock guard(mutex_);
            released_.wait(guard, [this] { return release_; });
        });
        ready.wait();
    }
    ~LockBlocker()
    {
        {
            std::lock_guard guard(mutex_);
            release_ = true;
        }
        released_.notify_all();
        thread_.join();
    }
    LockBlocker(const LockBlocker&) = delete;
    LockBlocker& operator=(const LockBlocker&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

} // namespace Tz::testsupport
