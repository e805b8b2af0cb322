/*
 * Keeps the process-wide list of live commands and supplies the default behaviour of the command
 * interface. A command enters the list at the end of its constructor and leaves it in its
 * destructor, where its name is also recorded. Additions, removals and lookups share one mutex, so
 * they may come from different threads.
 */
#include "host/model/Command.h"

#include "host/model/Object.h"
#include "host/model/StateContext.h"

#include <algorithm>
#include <atomic>
#include <mutex>

TZ_HOST_CLASS_DEFINE(Tz::Command, Kr_1_1::BaseNode, "ViDir")

namespace Tz {
namespace {

struct CommandList {
    std::mutex mutex;
    std::vector<Command*> commands;
    std::vector<Kr_1_1::String> removed;  // names, in the order the commands went
};

CommandList& commandList()
{
    static CommandList* l = new CommandList;  // static commands of every module unregister at exit
    return *l;
}

std::atomic<int> nextId{1};

} // namespace

std::pair<CommandInterf::Accessibility, CommandInterf::Switchability> CommandInterf::evaluate(const StateContext&) const
{
    return {ACCESSIBLE, NOT_SWITCHABLE};
}

Kr_1_1::SmartPtr<Object> CommandInterf::execute(const StateContext&) { return nullptr; }

Kr_1_1::SmartPtr<CommandInputDescription> CommandInterf::getCommandInputDescription() const
{
    return Kr_1_1::SmartPtr<CommandInputDescription>(new CommandInputDescription);
}

Command::Command(const Kr_1_1::String& name, const Kr_1_1::Module& module)
    : CommandInterfImpl(name, module), id_(nextId.fetch_add(1))
{
    // A static command is never released through a SmartPtr; the extra reference makes a
    // stray one harmless.
    addRef();
    UIDispatcher::add(this);
}

// The name is held by a base class that is destroyed after this body, so remove can still read it.
Command::~Command() { UIDispatcher::remove(this); }

// The flag is ignored here: either value gives the state's own selection.
Kr_1_1::SmartPtr<SelectionEntry> Command::getContextSelectionEntry(const StateContext& state, bool) const
{
    return state.getSelectionEntry();
}

void UIDispatcher::add(Command* command)
{
    CommandList& l = commandList();
    std::lock_guard lock(l.mutex);
    l.commands.push_back(command);
}

void UIDispatcher::remove(Command* command)
{
    CommandList& l = commandList();
    std::lock_guard lock(l.mutex);
    // Erased by address, so another command with the same name stays registered.
    std::erase(l.commands, command);
    if (l.removed.size() < 10000)
        l.removed.push_back(command->getName());
}

std::vector<Kr_1_1::String> UIDispatcher::getRemovedCommandNames()
{
    CommandList& l = commandList();
    std::lock_guard lock(l.mutex);
    return l.removed;
}

CommandInterf* UIDispatcher::getCommand(const Kr_1_1::String& name)
{
    CommandList& l = commandList();
    std::lock_guard lock(l.mutex);
    // Searched from the back, so the newest of several equal names wins; once it unregisters, the
    // one before it is found again.
    for (auto it = l.commands.rbegin(); it != l.commands.rend(); ++it)
        if ((*it)->getName() == name)
            return *it;
    return nullptr;
}

std::vector<CommandInterf*> UIDispatcher::getCommands()
{
    CommandList& l = commandList();
    std::lock_guard lock(l.mutex);
    // The vector is a copy, but its pointers are not owned: each is valid only while its command
    // lives.
    return std::vector<CommandInterf*>(l.commands.begin(), l.commands.end());
}

} // namespace Tz
