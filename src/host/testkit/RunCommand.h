#pragma once
// Runs a command as the host's command runner does: an exception that leaves the command is
// caught and reported, never passed on.
#include "host/model/Command.h"
#include "host/model/Object.h"
#include "host/model/StateContext.h"

#include <string>

namespace host::testkit {

struct CommandRun {
    bool found = false;  // the command existed
    std::pair<Tz::CommandInterf::Accessibility, Tz::CommandInterf::Switchability> evaluation{};
    bool executed = false;  // evaluate gave 3 and execute ran
    Kr_1_1::SmartPtr<Tz::Object> result;
    bool threw = false;
    std::string what;  // the exception's text (getDesc for the host's own)
};

// Evaluates and, when the command is accessible (3), executes it.
CommandRun runCommand(Tz::CommandInterf* command, const Tz::StateContext& state);
CommandRun runCommand(const Kr_1_1::String& name, const Tz::StateContext& state);

} // namespace host::testkit
