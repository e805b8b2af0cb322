#pragma once
// Cancellation queries. isCancelled() may be called from any thread.
#include <atomic>

namespace Tz {

class ICancelInfo {
public:
    virtual ~ICancelInfo() = default;
    virtual bool isCancelled() const = 0;
};

} // namespace Tz

namespace host {

// A cancel request that anyone holding it can raise, e.g. a signal handler of the command
// line host (lock-free) or a test.
class CancelFlag : public Tz::ICancelInfo {
public:
    void cancel() noexcept { flag_.store(true, std::memory_order_release); }
    void reset() noexcept { flag_.store(false, std::memory_order_release); }
    bool isCancelled() const override { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

} // namespace host
