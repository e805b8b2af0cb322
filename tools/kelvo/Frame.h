#pragma once
// The command-line frame: global options, help, version, dispatch to a subcommand, exit code.
#include "kelvo/Command.h"

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace kelvo::cli {

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    size_t errColumns = 80;
};

// Runs one command line (without the program name) against a command table.
int run(const std::vector<std::string>& args, Console& console, std::span<const Command> table);

// main(): loads the plug-in and the subcommand module as the host loads a plug-in (not for a
// run that only shows the version or refuses its options), runs the command line against the
// module's table with the process's streams, and unloads both again. A plug-in that refuses
// to load ends the run with exit 1.
int runMain(int argc, char** argv);

std::string_view version();

} // namespace kelvo::cli
