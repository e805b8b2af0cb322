#pragma once
// Log records on standard error, up to the level given by --log-level.
#include "host/base/String.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host {
struct LogRecord;
}

namespace kelvo::cli {

class LogTally;

// Levels: 1 error, 2 result code, 3 warning, 4 notice, 5 state, 7 detail, 8 trace.
// Level 0 shows nothing.
//
// A run of the same record (level and text) is shown once: its first occurrence at once, and
// when the run ends (another record comes, or flush()) one line "(repeated N times)" with the
// number of further occurrences, so that a flood of one message cannot bury the terminal.
class LogSink {
public:
    using Writer = std::function<void(std::string_view line)>;

    // write gets one finished line at a time and must be thread-safe.
    LogSink(int maxLevel, Writer write) : maxLevel_(maxLevel), write_(std::move(write)) {}
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    int maxLevel() const { return maxLevel_; }
    bool enabled(int level) const { return level >= 1 && level <= maxLevel_; }

    // One line "[warning] text" per line of text, when the level is enabled. Callable from
    // any thread; this is what the model log's callback is attached to.
    void record(int level, std::string_view text) const;
    void record(int level, const Kr_1_1::String& text) const { record(level, text.toUtf8()); }
    // A model log record: counted by the tallies that want it, then shown as above.
    void record(const host::LogRecord& r) const;
    // Ends the current run: its repeat count is shown now. The frame calls it when the job
    // ends.
    void flush() const;

    static std::string levelName(int level);

private:
    friend class LogTally;
    void endRun() const;  // with mutex_ held

    int maxLevel_;
    Writer write_;
    mutable std::mutex mutex_;
    mutable int runLevel_ = 0;
    mutable std::string runText_;
    mutable uint64_t runRepeats_ = 0;
    mutable std::vector<LogTally*> tallies_;
};

// Counts the model log records that `wanted` picks, by text, while it lives, whatever
// --log-level shows: how often the parser of a load filtered a line and why, for example.
class LogTally {
public:
    using Filter = std::function<bool(const host::LogRecord&)>;
    LogTally(const LogSink& sink, Filter wanted);
    ~LogTally();
    LogTally(const LogTally&) = delete;
    LogTally& operator=(const LogTally&) = delete;

    // Text -> number of records, so far.
    std::map<std::string, uint64_t> counts() const;

private:
    friend class LogSink;
    const LogSink& sink_;
    Filter wanted_;
    std::map<std::string, uint64_t> counts_;  // under the sink's mutex
};

// Prints the host's model log through a sink while it lives, and ends the sink's run when it
// goes. The host may still be inside the sink on another thread when it is detached, hence
// the shared ownership.
class ModelLogAttachment {
public:
    explicit ModelLogAttachment(std::shared_ptr<const LogSink> sink);
    ~ModelLogAttachment();
    ModelLogAttachment(const ModelLogAttachment&) = delete;
    ModelLogAttachment& operator=(const ModelLogAttachment&) = delete;

private:
    std::shared_ptr<const LogSink> sink_;
};

} // namespace kelvo::cli
