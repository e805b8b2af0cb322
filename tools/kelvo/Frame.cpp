/*
 * Turns a command line into one handler call and one exit code. runMain measures the terminal,
 * parses the global options to decide whether the plug-in has to be loaded, and hands the
 * unchanged arguments to run, which parses them again and answers version, help and bad usage
 * itself. What remains goes to runCommand, where an exception from the handler becomes an exit
 * code and a message. Results go to io.out, diagnostics to io.err.
 */
#include "kelvo/Frame.h"

#include "kelvo/Args.h"
#include "kelvo/HostProgress.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"
#include "kelvo/PluginHost.h"
#include "kelvo/ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iomanip>
#include <iostream>

namespace kelvo::cli {
namespace {

constexpr std::string_view USAGE =
    "usage: kelvo [--json] [--log-level N] [--plugin PATH] <subcommand> [arguments]";

constexpr std::string_view OPTIONS =
    "Options:\n"
    "  --json           write the result as one JSON document\n"
    "  --log-level N    show log records up to level N on standard error (default 3):\n"
    "                   1 error, 2 result code, 3 warning, 4 notice, 5 state, 7 detail,\n"
    "                   8 trace; 0 shows none\n"
    "  --plugin PATH    load the plug-in from PATH (default: the kelvoscan library that\n"
    "                   came with kelvo)\n"
    "  -h, --help       show this help, or a subcommand's with `kelvo <subcommand> --help`\n"
    "  --version        show the version\n"
    "\n"
    "Exit codes: 0 done, 1 the job failed, 2 bad usage or unreadable input.\n";

void printHelp(std::ostream& out, std::span<const Command> table)
{
    out << USAGE << "\n       kelvo --version\n\nSubcommands:\n";
    size_t width = 0;
    for (const Command& c : table)
        if (!c.hidden)
            width = std::max(width, c.name.size());
    bool any = false;
    for (const Command& c : table) {
        if (c.hidden)
            continue;
        out << "  " << std::left << std::setw(static_cast<int>(width)) << c.name << "  "
            << c.summary << '\n';
        any = true;
    }
    if (!any)
        out << "  (none yet)\n";
    out << '\n' << OPTIONS;
}

void printCommandHelp(std::ostream& out, const Command& c)
{
    // The synopsis is a prefix of the usage text, so cutting off its length leaves the line breaks
    // and the argument list; the loop drops the leading breaks. A usage that is only a synopsis
    // leaves nothing, and the block is omitted.
    std::string_view details = c.usage.substr(synopsis(c).size());
    while (details.starts_with('\n'))
        details.remove_prefix(1);
    out << "usage: " << synopsis(c) << "\n\n" << c.summary << '\n';
    if (!details.empty())
        out << '\n' << details;
    if (!details.empty() && !details.ends_with('\n'))
        out << '\n';
    out << "\nGlobal options --json and --log-level N apply too (see `kelvo --help`).\n";
}

// A run that stops before any handler: the message and a usage line on standard error, and
// with --json the run's document on standard output.
int refuse(Console& io, bool json, std::string_view command, const std::string& message)
{
    io.err << "kelvo: " << message << '\n'
           << USAGE << "\n(see `kelvo --help`)\n";
    if (json)
        writeJson(io.out, runDocument(command, EXIT_BAD_USAGE, message, Json::Value()));
    return EXIT_BAD_USAGE;
}

int runCommand(const Command& cmd, GlobalOptions& g, Console& io)
{
    auto display = std::make_shared<ProgressDisplay>(
        io.err, ProgressDisplay::Options{io.errIsTerminal, io.errColumns});
    auto log = std::make_shared<const LogSink>(
        g.logLevel, [display](std::string_view line) { display->printLine(line); });
    ModelLogAttachment modelLog(log);
    Output output(g.json);
    // Empties g.rest into args, so g.rest must not be read after this.
    Args args(std::move(g.rest));
    Progress progress;
    // The callbacks keep references to both objects. progress is declared after display and so is
    // destroyed before it.
    showProgressOn(progress, *display);
    Context ctx{args, output, progress, *log};

    int code = EXIT_OK;
    std::string error;
    bool usage = false;
    try {
        code = cmd.handler(ctx);
        // A handler returning 7 ends as 1. A returned 2 stays 2 but prints no usage line, since
        // only a UsageError sets that flag.
        if (code != EXIT_OK && code != EXIT_BAD_USAGE)
            code = EXIT_JOB_FAILED;
    } catch (const UsageError& e) {
        // UsageError and InputError are std::exceptions too, so their clauses must stay ahead of
        // the general one, or they would end as exit 1.
        code = EXIT_BAD_USAGE;
        error = e.what();
        usage = true;
    } catch (const InputError& e) {
        code = EXIT_BAD_USAGE;
        error = e.what();
    } catch (const std::exception& e) {
        code = EXIT_JOB_FAILED;
        error = e.what();
    } catch (...) {
        code = EXIT_JOB_FAILED;
        error = "unknown error";
    }
    // A run of one record still open gets its repeat count before anything else is shown.
    log->flush();
    display->finish();

    if (code != EXIT_OK) {
        // Empty when the handler returned a failing code without throwing, or threw with an empty
        // text.
        if (error.empty())
            error = code == EXIT_BAD_USAGE ? "unreadable input" : "the job failed";
        display->printLine("kelvo " + std::string(cmd.name) + ": " + error);
        if (usage)
            display->printLine("usage: " + std::string(synopsis(cmd)));
    }
    output.write(io.out, cmd.name, code, error);
    // Flushing brings out a failed buffered write while the exit code can still change: on a full
    // disk even a 0 becomes 1.
    io.out.flush();
    if (!io.out) {
        io.err << "kelvo " << cmd.name << ": cannot write the output\n";
        return EXIT_JOB_FAILED;
    }
    return code;
}

} // namespace

std::string_view version()
{
    return KELVO_VERSION;
}

int run(const std::vector<std::string>& args, Console& io, std::span<const Command> table)
{
    GlobalOptions g;
    try {
        g = parseGlobal(args);
    } catch (const UsageError& e) {
        // g keeps its defaults when parseGlobal throws, so --json is looked for in the raw
        // arguments to give the refusal the right form.
        bool json = false;
        for (const auto& a : args)
            json = json || a == "--json";
        return refuse(io, json, "", e.what());
    }

    // Tested before help, so --version with --help shows the version. Next to a subcommand,
    // g.version has no effect.
    if (g.version && !g.command) {
        if (g.json) {
            Json::Value v(Json::objectValue);
            v["program"] = "kelvo";
            v["version"] = std::string(version());
            writeJson(io.out, v);
        } else {
            io.out << "kelvo " << version() << '\n';
        }
        return EXIT_OK;
    }
    if (!g.command) {
        if (g.help) {
            printHelp(io.out, table);
            return EXIT_OK;
        }
        return refuse(io, g.json, "", "no subcommand given");
    }
    // Looked up before help is considered, so asking help for an unknown name is refused with exit
    // 2. Hidden commands are found as well.
    const Command* cmd = findCommand(table, *g.command);
    if (!cmd)
        return refuse(io, g.json, *g.command, "unknown subcommand '" + *g.command + "'");
    if (g.help) {
        printCommandHelp(io.out, *cmd);
        return EXIT_OK;
    }
    return runCommand(*cmd, g, io);
}

int runMain(int argc, char** argv)
{
    bool terminal = ::isatty(STDERR_FILENO) == 1;
    winsize ws{};
    size_t columns = 80;
    // The width stays 80 when standard error is no terminal, the query fails, or it reports 0
    // columns.
    if (terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        columns = ws.ws_col;
    Console io{std::cout, std::cerr, terminal, columns};
    try {
        // Skips the program name; with argc 0 both ends are argv and the list is empty.
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        GlobalOptions g;
        try {
            g = parseGlobal(args);
        } catch (const UsageError&) {
            // The same parse fails again inside run, which prints the refusal before it would look
            // at the empty table.
            return run(args, io, {});
        }
        // Nothing to load for the version, or for a line without subcommand or help.
        if ((g.version && !g.command) || (!g.command && !g.help))
            return run(args, io, {});
        // The table and its handlers live in the loaded module, so host has to exist until run has
        // returned.
        PluginHost host;
        const std::string problem = host.load(g.plugin);
        if (!problem.empty()) {
            io.err << "kelvo: " << problem << '\n';
            if (g.json)
                writeJson(io.out, runDocument(g.command.value_or(""), EXIT_JOB_FAILED, problem, Json::Value()));
            return EXIT_JOB_FAILED;
        }
        return run(args, io, host.commands());
    } catch (const std::exception& e) {
        std::cerr << "kelvo: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "kelvo: unknown error\n";
    }
    return EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
