/*
 * Keeps a process-wide registry of modules, and in each module its own resources and strings.
 * Constructing a Module enters it in the registry and destroying it takes it out. list, begin, end
 * and find see the current list, which matches the full one until replaceList swaps in another;
 * restoreList brings the full one back. The built-in modules are created on first use. The
 * registry and each module's resources have separate mutexes.
 */
#include "host/base/Module.h"

#include "host/platform/Faults.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Kr_1_1 {
namespace {

struct ModuleList {
    std::mutex mutex;
    std::vector<Module*> all;      // every live module, construction order
    std::vector<Module*> current;  // what lookups see
    bool replaced = false;
};

ModuleList& moduleList()
{
    static ModuleList* list = new ModuleList;  // outlives every module
    return *list;
}

void ensureHostModules();

} // namespace

Module::Module(const char* name) : name_(name)
{
    ModuleList& l = moduleList();
    std::lock_guard lock(l.mutex);
    l.all.push_back(this);
    // While a replacement is active, a new module goes into all only and shows up in lookups after
    // restoreList.
    if (!l.replaced)
        l.current = l.all;
}

Module::~Module()
{
    ModuleList& l = moduleList();
    std::lock_guard lock(l.mutex);
    // A replacement list may hold this module too, so both lists drop the pointer.
    std::erase(l.all, this);
    std::erase(l.current, this);
}

bool Module::internalInit(HINSTANCE instance)
{
    if (host::faults().hit("module.internalInit"))
        return false;
    instance_ = instance;
    initialised_ = true;
    return true;
}

void Module::internalTerm()
{
    initialised_ = false;
    instance_ = nullptr;
}

void Module::addResource(const String& type, const String& name, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    resources_.push_back({{type, name}, std::move(bytes)});
}

const std::vector<uint8_t>* Module::findResource(const String& type, const String& name) const
{
    std::lock_guard lock(mutex_);
    // Entries are searched in the order added, so with a duplicate type and name the first one
    // wins.
    for (const auto& r : resources_)
        if (r.first.first.compareIgnoreCase(type) == 0 && r.first.second.compareIgnoreCase(name) == 0)
            return &r.second;
    return nullptr;
}

void Module::addStringResource(uint32_t id, const String& text)
{
    std::lock_guard lock(mutex_);
    // A repeated id overwrites the earlier text, unlike addResource, which keeps both entries.
    strings_[id] = text;
}

String Module::findStringResource(uint32_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = strings_.find(id);
    return it == strings_.end() ? String() : it->second;
}

std::vector<Module*> Module::list()
{
    // Must come before the lock: the first call constructs modules, and their constructors take
    // the same non-recursive mutex.
    ensureHostModules();
    ModuleList& l = moduleList();
    std::lock_guard lock(l.mutex);
    return l.current;
}

std::vector<Module*>::const_iterator Module::begin()
{
    ensureHostModules();
    return moduleList().current.cbegin();
}

std::vector<Module*>::const_iterator Module::end()
{
    ensureHostModules();
    return moduleList().current.cend();
}

Module* Module::find(const String& name)
{
    for (Module* m : list())
        if (m->getModuleName().compareIgnoreCase(name) == 0)
            return m;
    return nullptr;
}

void Module::replaceList(std::vector<Module*> modules)
{
    ensureHostModules();
    ModuleList& l = moduleList();
    std::lock_guard lock(l.mutex);
    l.current = std::move(modules);
    l.replaced = true;
}

void Module::restoreList()
{
    ModuleList& l = moduleList();
    std::lock_guard lock(l.mutex);
    l.current = l.all;
    l.replaced = false;
}

namespace {

// Members are built before the constructor body runs, so viDir can take its strings there. Their
// declaration order is also their order in the module list.
struct HostModules {
    HostModules()
    {
        viDir.addStringResource(780, String(L"%d of %d points hit"));
        viDir.addStringResource(870, String(L"Loading pictures"));
    }
    Module viDir{"ViDir"};
    Module vuVaz2{"VuVaz2"};
    Module krBase{"KrBase"};
    Module tzBase{"TzBase"};
    Module kelvoDataStructures{"KelvoDataStructures"};
};

HostModules& hostModules()
{
    static HostModules* modules = new HostModules;  // the host's modules live for the process
    return *modules;
}

void ensureHostModules() { (void)hostModules(); }

} // namespace

Module& Module::hostModule(const char* name)
{
    HostModules& h = hostModules();
    // Searches the fixed members rather than the current list, so replaceList has no effect here.
    // A null name matches nothing and reaches the throw.
    for (Module* m : {&h.viDir, &h.vuVaz2, &h.krBase, &h.tzBase, &h.kelvoDataStructures})
        if (name && m->getModuleName().compareIgnoreCase(String(name)) == 0)
            return *m;
    // A misspelt name would otherwise file a class under the wrong library.
    throw std::invalid_argument(std::string("not a host module: ") + (name ? name : "(null)"));
}

} // namespace Kr_1_1
