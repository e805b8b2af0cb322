#pragma once
// The library's own small logging interface, for code that must not wait for the host's log
// (the camera stream decoders log through a ThreadRelayLogger).
#include <string>

namespace logging {

class Logger {
public:
    virtual ~Logger() = default;

    // text: a function name or other short context (may be empty); file and line: the
    // caller's source position. Narrow strings are UTF-8. The base writes nothing.
    virtual void log(int level, const std::string& text, const std::string& file, int line,
                     const std::string& message)
    {
        (void)level, (void)text, (void)file, (void)line, (void)message;
    }
};

} // namespace logging
