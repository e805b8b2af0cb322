/*
 * Splits a command line into global options, a command name and the command's own arguments, and
 * lets the command take those arguments piece by piece. Each getter removes what it matches from
 * the shared token list, so whatever remains at the end was not understood and is rejected.
 * Options that take a value have to be read before positional arguments: with "--size 5 folder",
 * asking for a positional first would return "5". Input that does not fit is reported by throwing
 * UsageError.
 */
#include "kelvo/Args.h"

#include "kelvo/Command.h"

#include <charconv>

namespace kelvo::cli {
namespace {

// A lone "-" counts as an ordinary argument, while "-5" counts as an option unless it follows
// "--".
bool looksLikeOption(std::string_view t)
{
    return t.size() > 1 && t[0] == '-';
}

std::string quoted(std::string_view t)
{
    return "'" + std::string(t) + "'";
}

// "--name" or "--name=value" for the given name; the value part is set in the second form.
// A one-letter name also matches "-n".
bool matches(std::string_view token, std::string_view name, std::optional<std::string_view>& value)
{
    if (name.size() == 1 && token.size() == 2 && token[0] == '-' && token[1] == name[0]) {
        value.reset();
        return true;
    }
    if (!token.starts_with("--") || !token.substr(2).starts_with(name))
        return false;
    std::string_view tail = token.substr(2 + name.size());
    if (tail.empty()) {
        value.reset();
        return true;
    }
    if (tail[0] != '=')
        return false;
    value = tail.substr(1);
    return true;
}

} // namespace

// Both limits are included. The whole text must be the number, so "12x", " 5" and "+5" are
// refused, as is a number too large for 64 bits.
std::optional<int64_t> parseInteger(std::string_view text, int64_t min, int64_t max)
{
    int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc{} || ptr != end || v < min || v > max)
        return std::nullopt;
    return v;
}

// std::from_chars accepts no plus sign, so one is dropped first: "+1.5" becomes 1.5, while "+-1"
// keeps its plus and is refused. The words "nan" and "inf" do parse, so a caller that needs a
// finite number must check for it.
std::optional<double> parseReal(std::string_view text)
{
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return v;
}

Args::Args(std::vector<std::string> tokens)
{
    bool literal = false;
    for (auto& t : tokens) {
        // Only the first "--" is a separator and is dropped. Everything after it is marked
        // literal, a second "--" included, and is then never taken for an option.
        if (!literal && t == "--") {
            literal = true;
            continue;
        }
        tokens_.push_back({std::move(t), literal});
    }
}

// Removes every occurrence, so a repeated flag leaves nothing behind for done() to reject.
bool Args::flag(std::string_view name)
{
    bool found = false;
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        std::optional<std::string_view> v;
        if (it->literal || !matches(it->text, name, v)) {
            ++it;
            continue;
        }
        if (v)
            throw UsageError("--" + std::string(name) + " takes no value");
        found = true;
        it = tokens_.erase(it);
    }
    return found;
}

// The last occurrence wins and the earlier ones are consumed too: "--size 1 --size 2" gives "2".
std::optional<std::string> Args::value(std::string_view name)
{
    std::vector<std::string> all = values(name);
    if (all.empty())
        return std::nullopt;
    return std::move(all.back());
}

// Collects the values in the order given, in both the "--name=value" and the "--name value" form.
// The index stays put after an erase, since the next token has moved into that place.
std::vector<std::string> Args::values(std::string_view name)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < tokens_.size();) {
        std::optional<std::string_view> v;
        if (tokens_[i].literal || !matches(tokens_[i].text, name, v)) {
            ++i;
            continue;
        }
        if (v) {
            // Copied before the erase, as the view points into the token about to go.
            result.emplace_back(*v);
            tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // A token after "--" cannot serve as the value, but one with a leading dash can, so
        // "--delta -5" works.
        if (i + 1 >= tokens_.size() || tokens_[i + 1].literal)
            throw UsageError("--" + std::string(name) + " needs a value");
        result.push_back(std::move(tokens_[i + 1].text));
        auto at = tokens_.begin() + static_cast<std::ptrdiff_t>(i);
        tokens_.erase(at, at + 2);
    }
    return result;
}

// An absent option gives no result, and a repeated one gives the last group. The "=" form is
// refused for any n, even 1.
std::optional<std::vector<std::string>> Args::values(std::string_view name, size_t n)
{
    std::optional<std::vector<std::string>> result;
    for (size_t i = 0; i < tokens_.size();) {
        std::optional<std::string_view> v;
        if (tokens_[i].literal || !matches(tokens_[i].text, name, v)) {
            ++i;
            continue;
        }
        const std::string needs = "--" + std::string(name) + " needs " + std::to_string(n) +
                                  (n == 1 ? " value" : " values");
        // The values sit at i + 1 to i + n, so i + n must be a valid index: an option at 0 with n
        // = 3 needs four tokens.
        if (v || i + n >= tokens_.size())
            throw UsageError(needs);
        std::vector<std::string> taken;
        for (size_t k = 1; k <= n; ++k) {
            // Another option is no value ("-5" is one).
            if (tokens_[i + k].literal || tokens_[i + k].text.starts_with("--"))
                throw UsageError(needs);
            taken.push_back(std::move(tokens_[i + k].text));
        }
        result = std::move(taken);
        auto at = tokens_.begin() + static_cast<std::ptrdiff_t>(i);
        tokens_.erase(at, at + static_cast<std::ptrdiff_t>(n + 1));
    }
    return result;
}

// An absent option gives no value, which leaves the default to the caller; text that is no number
// or lies outside the range throws.
std::optional<int64_t> Args::integer(std::string_view name, int64_t min, int64_t max)
{
    auto text = value(name);
    if (!text)
        return std::nullopt;
    auto v = parseInteger(*text, min, max);
    if (!v)
        throw UsageError("--" + std::string(name) + " takes an integer from " +
                         std::to_string(min) + " to " + std::to_string(max) + ", not " +
                         quoted(*text));
    return v;
}

// Takes the first token that is literal or does not look like an option, and steps over unread
// options without removing them.
std::optional<std::string> Args::positional()
{
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (it->literal || !looksLikeOption(it->text)) {
            std::string t = std::move(it->text);
            tokens_.erase(it);
            return t;
        }
    }
    return std::nullopt;
}

std::string Args::required(std::string_view what)
{
    auto t = positional();
    if (!t)
        throw UsageError("missing " + std::string(what));
    return *t;
}

// Belongs after all other reads, because it treats each token still present as an error and names
// the first. A literal "-x" is reported as an unexpected argument, not as an unknown option.
void Args::done() const
{
    if (tokens_.empty())
        return;
    const Token& t = tokens_.front();
    if (!t.literal && looksLikeOption(t.text))
        throw UsageError("unknown option " + quoted(t.text));
    throw UsageError("unexpected argument " + quoted(t.text));
}

GlobalOptions parseGlobal(const std::vector<std::string>& argv)
{
    GlobalOptions g;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& t = argv[i];
        if (g.command && t == "--") {
            // The "--" itself is passed on, so that Args can mark what follows as literal. Before
            // a command it is not handled here and ends as an unknown option.
            g.rest.insert(g.rest.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
            break;
        }
        std::optional<std::string_view> v;
        // The global options are recognised after the command as well, up to a "--", so a command
        // cannot have options of its own with these names.
        if (t == "--help" || t == "-h") {
            g.help = true;
        } else if (t == "--json") {
            g.json = true;
        } else if (matches(t, "log-level", v)) {
            if (!v) {
                if (i + 1 >= argv.size())
                    throw UsageError("--log-level needs a value");
                // Steps over the value, which would otherwise be read as the command or as one of
                // its arguments.
                v = argv[++i];
            }
            auto level = parseInteger(*v, 0, MAX_LOG_LEVEL);
            if (!level)
                throw UsageError("--log-level takes a level from 0 to " +
                                 std::to_string(MAX_LOG_LEVEL) + ", not " + quoted(*v));
            g.logLevel = static_cast<int>(*level);
        } else if (matches(t, "plugin", v)) {
            if (!v) {
                if (i + 1 >= argv.size())
                    throw UsageError("--plugin needs a path");
                v = argv[++i];
            }
            // Catches "--plugin=" as well as an empty separate argument.
            if (v->empty())
                throw UsageError("--plugin needs a path");
            g.plugin = std::string(*v);
        } else if (g.command) {
            // Once the command is known, other tokens go on unjudged, even "--version"; the
            // command decides whether they are valid.
            g.rest.push_back(t);
        } else if (t == "--version") {
            g.version = true;
        } else if (looksLikeOption(t)) {
            throw UsageError("unknown option " + quoted(t));
        } else {
            g.command = t;
        }
    }
    return g;
}

} // namespace kelvo::cli
