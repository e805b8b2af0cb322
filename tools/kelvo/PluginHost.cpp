#include "kelvo/PluginHost.h"

#include "host/base/BaseNode.h"
#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"

#include <dlfcn.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace kelvo::cli {
namespace {

// A library file beside the executable (in ../lib), or the bare name for the loader's search.
std::string besideExecutable(const char* name)
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path candidate = exe.parent_path().parent_path() / "lib" / name;
        if (std::filesystem::exists(candidate, ec))
            return candidate.string();
    }
    return name;
}

} // namespace

PluginHost::PluginHost()
{
    // What the host has before any plug-in loads.
    if (!Tz::Models::getPointSetFactory())
        Tz::Models::setPointSetFactory(Kr_1_1::SmartPtr<Tz::PointSetFactory>(new Tz::PointSetFactory));
}

PluginHost::~PluginHost()
{
    unload();
}

std::string PluginHost::defaultPluginPath()
{
    return besideExecutable(KELVO_PLUGIN_NAME);
}

std::string PluginHost::commandModulePath()
{
    return besideExecutable(KELVO_COMMANDS_NAME);
}

std::string PluginHost::load(const std::optional<std::string>& pluginPath)
{
    unload();
    workers_ = tbb::task_scheduler_handle(tbb::attach{});
    const std::string path = pluginPath.value_or(defaultPluginPath());
    if (!plugin_.load(path)) {
        if (plugin_.refused())
            return "plug-in refused to load";
        return "cannot load the plug-in: " + plugin_.error();
    }
    // The subcommands are built against the kelvoscan library; a plug-in of another name
    // would make the module load a second copy of it next to the attached one.
    void* library = ::dlopen(KELVO_PLUGIN_NAME, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const bool isTheLibrary = library == plugin_.handle();
    if (library)
        ::dlclose(library);
    if (!isTheLibrary) {
        unload();
        return "the subcommands need the kelvoscan plug-in, which " + path + " is not";
    }
    commandModule_ = ::dlopen(commandModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!commandModule_) {
        // Copied first: the unload's dlclose frees the error text.
        const char* e = ::dlerror();
        const std::string error = e ? e : "unknown error";
        unload();
        return "cannot load the subcommands: " + error;
    }
    auto table = reinterpret_cast<const CommandTable* (*)()>(::dlsym(commandModule_, COMMAND_TABLE_SYMBOL));
    if (!table || !table()) {
        unload();
        return "the subcommand module has no table";
    }
    table_ = std::span<const Command>(table()->commands, table()->count);
    return {};
}

void PluginHost::unload()
{
    table_ = {};
    if (workers_)
        tbb::finalize(workers_, std::nothrow);
    if (commandModule_)
        ::dlclose(commandModule_);
    commandModule_ = nullptr;
    plugin_.close();
}

} // namespace kelvo::cli
