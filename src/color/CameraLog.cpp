#include "color/CameraLog.h"

#include "core/LogAdapter.h"
#include "core/ThreadRelayLogger.h"

#include <charconv>
#include <mutex>

namespace Tz::camera {

std::shared_ptr<logging::Logger> makeRelay()
{
    // One worker thread for every listener alive, instead of one each.
    static std::mutex mutex;
    static std::weak_ptr<logging::Logger> shared;
    std::lock_guard lock(mutex);
    std::shared_ptr<logging::Logger> relay = shared.lock();
    if (!relay) {
        relay = std::make_shared<logging::ThreadRelayLogger>(std::make_shared<LogAdapter>(), true);
        shared = relay;
    }
    return relay;
}

void log(const std::shared_ptr<logging::Logger>& logger, int level, const char* file, int line,
         std::string message) noexcept
{
    try {
        logger->log(level, std::string(), file, line, message);
    } catch (...) {
    }
}

std::string hex(uint32_t value)
{
    char digits[8];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
    return "0x" + std::string(digits, r.ptr);
}

} // namespace Tz::camera
