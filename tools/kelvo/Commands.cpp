// The one table of subcommands. A subcommand is a handler in its own file, declared here
// and given one row below.
#include "kelvo/Command.h"

#include <array>

namespace kelvo::cli {

int selftestCommand(Context& ctx);  // SelfTest.cpp

namespace {

constexpr std::array table = {
    Command{"selftest", "Exercise the frame: progress, log records, result, failure",
            "kelvo selftest [--steps N] [--step-ms MS] [--log] [--fail]\n"
            "\n"
            "  --steps N     report progress in N steps (default 20, at most 100000)\n"
            "  --step-ms MS  wait MS milliseconds per step (default 0, at most 10000)\n"
            "  --log         write one model log record at each level\n"
            "  --fail        end as a failed job\n",
            selftestCommand, /*hidden=*/true},
};

} // namespace

std::span<const Command> commands()
{
    return table;
}

} // namespace kelvo::cli
