#pragma once
// Log records on standard error, up to the level given by --log-level.
#include "host/base/String.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {
struct LogRecord;
}

namespace kelvo::cli {

// Levels: 1 error, 2 result code, 3 warning, 4 notice, 5 state, 7 detail, 8 trace.
// Level 0 shows nothing.
class LogSink {
public:
    using Writer = std::function<void(std::string_view line)>;

    // write gets one finished line at a time and must be thread-safe.
    LogSink(int maxLevel, Writer write) : maxLevel_(maxLevel), write_(std::move(write)) {}

    int maxLevel() const { return maxLevel_; }
    bool enabled(int level) const { return level >= 1 && level <= maxLevel_; }

    // One line "[warning] text" per line of text, when the level is enabled. Callable from
    // any thread; this is what the model log's callback is attached to.
    void record(int level, std::string_view text) const;
    void record(int level, const Kr_1_1::String& text) const { record(level, text.toUtf8()); }
    void record(const host::LogRecord& r) const;

    static std::string levelName(int level);

private:
    int maxLevel_;
    Writer write_;
};

// Prints the host's model log through a sink while it lives. The host may still be inside
// the sink on another thread when it is detached, hence the shared ownership.
class ModelLogAttachment {
public:
    explicit ModelLogAttachment(std::shared_ptr<const LogSink> sink);
    ~ModelLogAttachment();
    ModelLogAttachment(const ModelLogAttachment&) = delete;
    ModelLogAttachment& operator=(const ModelLogAttachment&) = delete;
};

} // namespace kelvo::cli
