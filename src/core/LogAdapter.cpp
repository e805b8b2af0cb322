#include "core/LogAdapter.h"

#include "host/model/Models.h"

namespace Tz {

namespace {

// The adapter's own entry names this line, as the host's log readers know it.
constexpr int MISSING_LEVEL_LINE = 31;

} // namespace

void LogAdapter::log(int level, const std::string&, const std::string& file, int line,
                     const std::string& message)
{
    static constexpr int hostLevel[] = {1, 1, 3, 5, 7, 8};
    int mapped = 1;
    if (level >= 0 && level <= 5) {
        mapped = hostLevel[level];
    } else {
        Models::appendLogMsgExt("Loglevel definition missing", 1, "LogAdapter", MISSING_LEVEL_LINE,
                                "Tz::LogAdapter::log");
    }
    Models::appendLogMsgExt(Kr_1_1::String(message), mapped, Kr_1_1::String(file), line);
}

} // namespace Tz
