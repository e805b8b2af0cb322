#pragma once
// Counts the bytes a channel moved, for the host's activity display. Any thread may report.
#include "host/base/BaseNode.h"

#include <atomic>
#include <cstdint>

namespace Tz {

class ChannelActivityTracker {
public:
    ChannelActivityTracker() = default;
    ChannelActivityTracker(const ChannelActivityTracker&) = delete;
    ChannelActivityTracker& operator=(const ChannelActivityTracker&) = delete;
    virtual ~ChannelActivityTracker() = default;

    // `bytes` more were moved (a negative or non-finite count is ignored).
    virtual void notifyActivity(double bytes) noexcept
    {
        if (!(bytes >= 0.0) || bytes > 1e300)
            return;
        calls_.fetch_add(1, std::memory_order_relaxed);
        double seen = total_.load(std::memory_order_relaxed);
        while (!total_.compare_exchange_weak(seen, seen + bytes, std::memory_order_relaxed)) {
        }
    }

    double getTotalBytes() const noexcept { return total_.load(std::memory_order_relaxed); }
    uint64_t getNumNotifications() const noexcept { return calls_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> total_{0.0};
    std::atomic<uint64_t> calls_{0};
};

} // namespace Tz
