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
int run(const std::vector<std::string>& args, Console& console,
        std::span<const Command> table = commands());

// main(): the process's streams, and whether standard error is a terminal.
int runMain(int argc, char** argv);

std::string_view version();

} // namespace kelvo::cli
