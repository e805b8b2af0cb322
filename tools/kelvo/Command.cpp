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
    return command.usage.substr(0, command.usage.find('\n'));
}

} // namespace kelvo::cli
