#pragma once
// The log of the camera stream listeners: each holds a relay of its own over a new host log
// adapter, so the reading thread never waits for the host's log, and logs with the relay's
// levels 0..5, its source file and line and no function name.
#include "core/Logger.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tz::camera {

// A relay (flush true) over a new Tz::LogAdapter.
std::shared_ptr<logging::Logger> makeRelay();

// Never throws: a record that cannot be queued is lost.
void log(const std::shared_ptr<logging::Logger>& logger, int level, const char* file, int line,
         std::string message) noexcept;

// "0x" and the value in lower-case hexadecimal without padding.
std::string hex(uint32_t value);

} // namespace Tz::camera
