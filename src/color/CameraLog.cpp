#include "color/CameraLog.h"

#include "core/LogAdapter.h"
#include "core/ThreadRelayLogger.h"

#include <charconv>
#include <mutex>

namespace Tz::camera {

namespace {

std::mutex relayMutex;
std::weak_ptr<logging::Logger> sharedRelay;  // guarded by relayMutex
std::shared_ptr<logging::Logger> relayTarget;  // guarded by relayMutex; null: a LogAdapter

} // namespace

std::shared_ptr<logging::Logger> makeRelay()
{
    // One worker thread for every listener alive, instead of one each.
    std::lock_guard lock(relayMutex);
    std::shared_ptr<logging::Logger> relay = sharedRelay.lock();
    if (!relay) {
        relay = std::make_shared<logging::ThreadRelayLogger>(
            relayTarget ? relayTarget : std::make_shared<LogAdapter>(), true);
        sharedRelay = relay;
    }
    return relay;
}

void setRelayTarget(std::shared_ptr<logging::Logger> target)
{
    std::lock_guard lock(relayMutex);
    relayTarget = std::move(target);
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
    char digits[8];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
    return "0x" + std::string(digits, r.ptr);
}

} // namespace Tz::camera
