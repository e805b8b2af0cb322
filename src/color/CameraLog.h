#pragma once
// The log of the camera stream listeners: they share one relay over one host log adapter, so
// the reading threads never wait for the host's log, and log with the relay's levels 0..5,
// their source file and line and no function name. The relay lives while a listener (or
// another holder) does; the last one to go lets its worker hand on every record.
#include "core/Logger.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tz::camera {

// The shared relay (flush true) over a Tz::LogAdapter; made anew when no one holds it.
std::shared_ptr<logging::Logger> makeRelay();
// Test seam: relays made from now on hand their records to `target` instead (null: the
// host's log again).
void setRelayTarget(std::shared_ptr<logging::Logger> target);

// Never throws: a record that cannot be queued is lost.
void log(const std::shared_ptr<logging::Logger>& logger, int level, const char* file, int line,
         std::string message) noexcept;

// Bounds what a broken stream logs. A listener logs at most LIMIT records between two good
// pictures; the rest are only counted, and the next good picture (or the listener's end) logs
// how many were left out. Without it a corrupt stream logs a record for nearly every word and
// pushes every other record out of the host's log.
class LogBudget {
public:
    static constexpr uint32_t LIMIT = 16;

    // True when the record may go to the log.
    bool admit() noexcept
    {
        if (logged_ < LIMIT) {
            ++logged_;
            return true;
        }
        ++leftOut_;
        return false;
    }
    // After a good picture: the records left out since the last one, and the budget anew.
    uint64_t renew() noexcept
    {
        const uint64_t n = leftOut_;
        logged_ = 0;
        leftOut_ = 0;
        return n;
    }

private:
    uint32_t logged_ = 0;
    uint64_t leftOut_ = 0;
};

// The record of LogBudget::renew's count: "<n> camera log records left out".
std::string leftOutText(uint64_t n);

// "0x" and the value in lower-case hexadecimal without padding.
std::string hex(uint32_t value);

} // namespace Tz::camera
