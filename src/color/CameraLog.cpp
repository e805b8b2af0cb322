/*
 * Gives out one relay logger to whoever asks while it is alive, and supplies the small helpers
 * that forward and format records. The static Relays holds the relay weakly and the optional
 * target strongly, both under one mutex.
 */
#include "color/CameraLog.h"

#include "core/LogAdapter.h"
#include "core/ThreadRelayLogger.h"

#include <charconv>
#include <mutex>
#include <utility>

namespace Tz::camera {

namespace {

struct Relays {
    std::mutex mutex;
    std::weak_ptr<logging::Logger> shared;  // guarded by mutex
    std::shared_ptr<logging::Logger> target;  // guarded by mutex; null: a LogAdapter
};

Relays& relays()
{
    static Relays r;
    return r;
}

} // namespace

std::shared_ptr<logging::Logger> makeRelay()
{
    // One worker thread for every listener alive, instead of one each.
    Relays& r = relays();
    std::lock_guard lock(r.mutex);
    // Looking up and creating under one lock keeps two threads from each making a relay.
    std::shared_ptr<logging::Logger> relay = r.shared.lock();
    if (!relay) {
        relay = std::make_shared<logging::ThreadRelayLogger>(r.target ? r.target : std::make_shared<LogAdapter>(), true);
        r.shared = relay;
    }
    return relay;
}

void setRelayTarget(std::shared_ptr<logging::Logger> target)
{
    Relays& r = relays();
    std::lock_guard lock(r.mutex);
    // A relay already in use keeps the target it was made with.
    r.target = std::move(target);
}

void log(const std::shared_ptr<logging::Logger>& logger, int level, const char* file, int line,
         std::string message) noexcept
{
    try {
        logger->log(level, std::string(), file, line, message);
    } catch (...) {
    }
}

std::string leftOutText(uint64_t n) { return std::to_string(n) + " camera log records left out"; }

std::string hex(uint32_t value)
{
    // Eight digits hold the largest 32-bit value; 26 gives "0x1a".
    char digits[8];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
    return "0x" + std::string(digits, r.ptr);
}

} // namespace Tz::camera
