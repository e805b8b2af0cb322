#pragma once
// The host side of a run: the host's point-set factory, the plug-in loaded as the host loads
// it (attach, and detach and close at the end), and the subcommand module, which is loaded
// after the attach and closed before the detach.
#include "kelvo/Command.h"

#include "host/model/PluginLibrary.h"

#include <tbb/global_control.h>

#include <optional>
#include <span>
#include <string>

namespace kelvo::cli {

class PluginHost {
public:
    PluginHost();
    // Closes the subcommand module, then detaches and closes the plug-in.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the plug-in (the kelvoscan library beside the executable when no path is given)
    // and then the subcommand module. Empty on success; otherwise what went wrong ("plug-in
    // refused to load" when its attach refused), and nothing stays loaded.
    std::string load(const std::optional<std::string>& pluginPath);

    std::span<const Command> commands() const noexcept { return table_; }

    // The files the run loads by default.
    static std::string defaultPluginPath();
    static std::string commandModulePath();

private:
    void unload();

    host::PluginLibrary plugin_;
    void* commandModule_ = nullptr;
    // A TBB worker may still be returning through a task's code of the plug-in after the
    // algorithm that ran it has returned; the unload waits for the workers to end first.
    tbb::task_scheduler_handle workers_;
    std::span<const Command> table_;
};

} // namespace kelvo::cli
