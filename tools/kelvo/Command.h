#pragma once
// One subcommand of the command-line host, and what its handler works with.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

class IProgress;

namespace kelvo::cli {

class Args;
class Output;
class LogSink;

// Exit codes of every run.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_JOB_FAILED = 1;
inline constexpr int EXIT_BAD_USAGE = 2;  // also: input that cannot be read

// A wrong command line. Exit 2, with the subcommand's usage line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Input that cannot be read (missing file, wrong format). Exit 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Any other exception that leaves a handler means the job failed: exit 1.

struct Context {
    Args& args;              // the subcommand's own arguments (global options removed)
    Output& out;             // the result, printed as text or as JSON
    IProgress& progress;     // the host's progress object, shown on standard error
    const LogSink& log;      // up to --log-level on standard error, as the model log is
};

// Returns an exit code; anything but 0 and 2 counts as 1.
using Handler = int (*)(Context&);

struct Command {
    std::string_view name;
    std::string_view summary;  // one line in `kelvo --help`
    // `kelvo <name> --help`: the first line is the synopsis ("kelvo name [options] FILE"),
    // the rest describes the arguments.
    std::string_view usage;
    Handler handler;
    bool hidden = false;  // left out of `kelvo --help`; for the frame's own tests
};

// The subcommands live in the subcommand module (cmds/), which the frame loads after the
// plug-in attached; the module's table is what its exported function of this name gives.
struct CommandTable {
    const Command* commands;
    size_t count;
};
inline constexpr const char* COMMAND_TABLE_SYMBOL = "kelvoCommandTable";

const Command* findCommand(std::span<const Command> table, std::string_view name);

// The synopsis of a usage text: its first line and the indented lines that go on from it.
std::string_view synopsis(const Command& command);

} // namespace kelvo::cli
