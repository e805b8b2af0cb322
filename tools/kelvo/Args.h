#pragma once
// Command-line parsing: the global options in front of (or among) a subcommand's arguments,
// and the subcommand's own arguments, which its handler takes one by one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::cli {

// A subcommand's arguments. Each call takes what it matched, so done() can refuse whatever
// is left. Take the options first, then the positionals: a positional is any token that does
// not start with '-' (a lone "-" is one), and every token after "--".
// Every error is a UsageError.
class Args {
public:
    Args() = default;
    explicit Args(std::vector<std::string> tokens);

    // "--name" present; a one-letter name may also be given as "-n".
    bool flag(std::string_view name);
    // "--name VALUE" or "--name=VALUE"; nullopt when absent. The last one given wins.
    std::optional<std::string> value(std::string_view name);
    // Every "--name VALUE" or "--name=VALUE", in the order given.
    std::vector<std::string> values(std::string_view name);
    // An integer option in [min, max].
    std::optional<int64_t> integer(std::string_view name, int64_t min, int64_t max);
    // "--name V1 ... Vn": the n tokens after the option; a value may start with one '-' (a
    // negative number) but not with "--". nullopt when absent. The last one given wins.
    std::optional<std::vector<std::string>> values(std::string_view name, size_t n);

    std::optional<std::string> positional();
    // A positional that must be there; what names it in the error.
    std::string required(std::string_view what);

    // Refuses the first token nobody took: an unknown option or an extra argument.
    void done() const;
    bool empty() const { return tokens_.empty(); }

private:
    struct Token {
        std::string text;
        bool literal;  // after "--": never an option
    };
    std::vector<Token> tokens_;
};

// A whole integer in [min, max], or nullopt.
std::optional<int64_t> parseInteger(std::string_view text, int64_t min, int64_t max);
// A number that is the whole text (an optional leading '+'; inf and nan are numbers too), or
// nullopt.
std::optional<double> parseReal(std::string_view text);

inline constexpr int DEFAULT_LOG_LEVEL = 3;  // errors, result codes and warnings
inline constexpr int MAX_LOG_LEVEL = 8;

struct GlobalOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    int logLevel = DEFAULT_LOG_LEVEL;
    std::optional<std::string> plugin;  // --plugin PATH
    std::optional<std::string> command;
    std::vector<std::string> rest;  // the subcommand's arguments
};

// Global options may stand before the subcommand or among its arguments (up to "--").
// Before the subcommand, an unknown option is a UsageError.
GlobalOptions parseGlobal(const std::vector<std::string>& argv);

} // namespace kelvo::cli
