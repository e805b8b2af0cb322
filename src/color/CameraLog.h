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

// Never throws: a record that cannot be queued is lost.
void log(const std::shared_ptr<logging::Logger>& logger, int level, const char* file, int line,
         std::string message) noexcept;

// "0x" and the value in lower-case hexadecimal without padding.
std::string hex(uint32_t value);

} // namespace Tz::camera
