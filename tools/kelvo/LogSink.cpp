/*
 * Writes log records line by line, folding repeats, and counts them for tallies. The host's log
 * callback enters through the LogRecord overload, which updates the tallies first and then passes
 * the text to the level-filtered overload. One mutex guards the open run, the tally list and the
 * tallies' counts.
 */
#include "kelvo/LogSink.h"

#include "host/model/Models.h"
#include "host/services/EvlogMessage.h"

#include <algorithm>

namespace kelvo::cli {

std::string LogSink::levelName(int level)
{
    switch (level) {
    case 1: return "error";
    case 2: return "result";
    case 3: return "warning";
    case 4: return "notice";
    case 5: return "state";
    case 7: return "detail";
    case 8: return "trace";
    default: return "level " + std::to_string(level);
    }
}

void LogSink::endRun() const
{
    if (runRepeats_ > 0)
        write_("[" + levelName(runLevel_) + "] (repeated " + std::to_string(runRepeats_) + " times)");
    // Level 0 is never enabled, so the next record cannot match and starts a new run, even with
    // empty text.
    runLevel_ = 0;
    runText_.clear();
    runRepeats_ = 0;
}

void LogSink::record(int level, std::string_view text) const
{
    // A suppressed record returns before touching the run, so equal warnings with a hidden notice
    // between them still count as repeats.
    if (!enabled(level))
        return;
    std::lock_guard lock(mutex_);
    if (runLevel_ == level && runText_ == text) {
        ++runRepeats_;
        return;
    }
    endRun();
    runLevel_ = level;
    runText_ = text;
    std::string prefix = "[" + levelName(level) + "] ";
    // A record of several lines keeps its prefix on each, so no line passes for another's.
    do {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Called with mutex_ held: a writer that logged to this sink would deadlock.
        write_(prefix + std::string(line));
        // "a\nb\n" gives two lines, as the final break leaves nothing; an empty text still gives
        // one.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    } while (!text.empty());
}

void LogSink::record(const host::LogRecord& r) const
{
    std::string text = r.text.toUtf8();
    {
        // Released before record() below, which locks the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        for (LogTally* t : tallies_)
            if (t->wanted_(r))
                ++t->counts_[text];
    }
    // A structured record shows its message after the text.
    if (r.message && !r.message->isNull())
        text += " " + r.message->toCompactJson();
    record(r.level, text);
}

void LogSink::flush() const
{
    std::lock_guard lock(mutex_);
    endRun();
}

LogTally::LogTally(const LogSink& sink, Filter wanted) : sink_(sink), wanted_(std::move(wanted))
{
    std::lock_guard lock(sink_.mutex_);
    sink_.tallies_.push_back(this);
}

LogTally::~LogTally()
{
    std::lock_guard lock(sink_.mutex_);
    sink_.tallies_.erase(std::find(sink_.tallies_.begin(), sink_.tallies_.end(), this));
}

std::map<std::string, uint64_t> LogTally::counts() const
{
    std::lock_guard lock(sink_.mutex_);
    return counts_;
}

ModelLogAttachment::ModelLogAttachment(std::shared_ptr<const LogSink> sink) : sink_(std::move(sink))
{
    host::setLogSink([sink = sink_](const host::LogRecord& r) { sink->record(r); });
}

ModelLogAttachment::~ModelLogAttachment()
{
    // Detached before the flush, so that later host records do not open a new run.
    host::setLogSink({});
    sink_->flush();
}

} // namespace kelvo::cli
