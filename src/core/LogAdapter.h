#pragma once
// The library logger that writes into the host's model log: relay levels 0..5 become host
// levels 1, 1, 3, 5, 7, 8; any other level is written at 1 after an entry that says so.
// The text argument is not used; the message is UTF-8.
#include "core/Logger.h"

namespace Tz {

class LogAdapter : public logging::Logger {
public:
    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override;
};

} // namespace Tz
