/*
 * A worker thread takes the hold and sleeps until release() sets stop_, while the constructor
 * waits until the worker reports success or failure. One mutex guards the flags of this exchange.
 */
#include "host/testkit/HoldContext.h"

#include "host/base/Exceptions.h"

namespace host::testkit {

HoldContext::HoldContext(bool exclusive, Kr_1_1::SmartPtr<Tz::ModelContext> ctx)
{
    thread_ = std::thread([this, exclusive, ctx] {
        try {
            // Taken before the mutex, so the flags stay reachable while this waits, and given back
            // on the same thread.
            Tz::AllocMain hold(exclusive, ctx);
            std::unique_lock lock(mutex_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return stop_; });
        } catch (...) {
            // An exception leaving the thread function would terminate the process; the flag lets
            // the constructor throw instead.
            std::lock_guard lock(mutex_);
            failed_ = true;
            cv_.notify_all();
        }
    });
    bool failed = false;
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return held_ || failed_; });
        failed = failed_;
    }
    if (failed) {
        // The destructor does not run after a throwing constructor, and destroying a joinable
        // std::thread terminates.
        thread_.join();
        throw Tz::InternalErrorException(Kr_1_1::String(L"HoldContext: the hold could not be taken"), __func__,
                                         __FILE__, __LINE__);
    }
}

HoldContext::~HoldContext() { release(); }

void HoldContext::release()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }
    // Makes a second call harmless, such as the destructor's after an explicit release().
    if (thread_.joinable())
        thread_.join();
}

} // namespace host::testkit
