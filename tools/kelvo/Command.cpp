#include "kelvo/Command.h"

#include <algorithm>

namespace kelvo::cli {

const Command* findCommand(std::span<const Command> commands, std::string_view name)
{
    auto it = std::find_if(commands.begin(), commands.end(),
                           [&](const Command& c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

std::string_view synopsis(const Command& command)
{
    // A long synopsis goes on over indented lines, up to the first blank line.
    const std::string_view usage = command.usage;
    size_t end = usage.find('\n');
    while (end != std::string_view::npos && end + 1 < usage.size() && usage[end + 1] == ' ')
        end = usage.find('\n', end + 1);
    return usage.substr(0, end);
}

} // namespace kelvo::cli
