#pragma once
// Commands of the user interface. A Command registers itself by name with the UIDispatcher
// for its lifetime; the host (or code, through a StateContextLatch) evaluates and executes it
// with a state context.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/Module.h"
#include "host/base/String.h"

#include <utility>
#include <vector>

namespace Tz {

class Object;
class SelectionEntry;
class StateContext;

// What a command accepts as input: input kinds and viewer types.
class CommandInputDescription : public Kr_1_1::BaseNode {
public:
    void addInputKind(int kind) { kinds_.push_back(kind); }
    void allowViewer(int viewer) { viewers_.push_back(viewer); }
    const std::vector<int>& getInputKinds() const noexcept { return kinds_; }
    const std::vector<int>& getAllowedViewers() const noexcept { return viewers_; }

private:
    std::vector<int> kinds_;
    std::vector<int> viewers_;
};

class CommandInterf : public Kr_1_1::BaseNode {
public:
    // 3 is the normal answer (the command can run); lower values offer it less.
    enum Accessibility : int { ACCESSIBILITY_NONE = 0, ACCESSIBILITY_1 = 1, ACCESSIBILITY_2 = 2, ACCESSIBLE = 3 };
    enum Switchability : int { NOT_SWITCHABLE = 0, SWITCHED_OFF = 1, SWITCHED_ON = 2 };

    virtual Kr_1_1::String getName() const = 0;
    // The default: accessible (3), not switchable.
    virtual std::pair<Accessibility, Switchability> evaluate(const StateContext& state) const;
    // The default does nothing and returns null.
    virtual Kr_1_1::SmartPtr<Object> execute(const StateContext& state);
    virtual Kr_1_1::SmartPtr<Object> executeBlocking(const StateContext& state) { return execute(state); }
    virtual const Kr_1_1::Module& getModule() const = 0;
    virtual int getID() const = 0;
    // A new, empty description.
    virtual Kr_1_1::SmartPtr<CommandInputDescription> getCommandInputDescription() const;
    // The object that runs the command; the command itself.
    virtual CommandInterf* getExecutor() { return this; }
};

class CommandInterfImpl : public CommandInterf {
public:
    CommandInterfImpl(Kr_1_1::String name, const Kr_1_1::Module& module) : name_(std::move(name)), module_(&module) {}
    Kr_1_1::String getName() const override { return name_; }
    const Kr_1_1::Module& getModule() const override { return *module_; }

private:
    Kr_1_1::String name_;
    const Kr_1_1::Module* module_;
};

// Commands are static objects of their module: never hold one in a SmartPtr.
class Command : public CommandInterfImpl {
public:
    TZ_HOST_CLASS();
    Command(const Kr_1_1::String& name, const Kr_1_1::Module& module);
    Command(const wchar_t* name, const Kr_1_1::Module& module) : Command(Kr_1_1::String(name), module) {}
    ~Command() override;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // A number of its own, unique in the process.
    int getID() const override { return id_; }
    // The state's point selection (null when there is none); forWrite is the host's flag.
    Kr_1_1::SmartPtr<SelectionEntry> getContextSelectionEntry(const StateContext& state, bool forWrite) const;

private:
    int id_;
};

class UIDispatcher {
public:
    // The live command of that name (the last registered when there are several); null when
    // there is none.
    static CommandInterf* getCommand(const Kr_1_1::String& name);
    static std::vector<CommandInterf*> getCommands();
    // Stand-in record: the names of the commands that unregistered, oldest first (the first
    // 10000), so that a test can see the order in which a module's commands went.
    static std::vector<Kr_1_1::String> getRemovedCommandNames();

private:
    friend class Command;
    static void add(Command* command);
    static void remove(Command* command);
};

} // namespace Tz
