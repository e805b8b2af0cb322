#include "kelvo/LogSink.h"

#include "host/model/Models.h"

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

void LogSink::record(int level, std::string_view text) const
{
    if (!enabled(level))
        return;
    std::string prefix = "[" + levelName(level) + "] ";
    // A record of several lines keeps its prefix on each, so no line passes for another's.
    do {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        write_(prefix + std::string(line));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    } while (!text.empty());
}

void LogSink::record(const host::LogRecord& r) const
{
    record(r.level, r.text);
}

ModelLogAttachment::ModelLogAttachment(std::shared_ptr<const LogSink> sink)
{
    host::setLogSink([sink = std::move(sink)](const host::LogRecord& r) { sink->record(r); });
}

ModelLogAttachment::~ModelLogAttachment()
{
    host::setLogSink({});
}

} // namespace kelvo::cli
