#pragma once
// Holds a model context from a thread of its own, as an enclosing operation would: while it
// lives, a non-exclusive AllocMain of another thread is held and sees holdCount() > 1, and an
// exclusive one waits.
#include "host/model/AllocMain.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace host::testkit {

class HoldContext {
public:
    explicit HoldContext(bool exclusive = false,
                         Kr_1_1::SmartPtr<Tz::ModelContext> ctx = Tz::Models::context(-1));
    ~HoldContext();
    HoldContext(const HoldContext&) = delete;
    HoldContext& operator=(const HoldContext&) = delete;

    // Gives the hold back before the end of the scope.
    void release();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::thread thread_;
};

} // namespace host::testkit
