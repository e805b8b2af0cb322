#pragma once
// Replaces the host's module list for a test; the modules stay owned by their creators.
#include "host/base/Module.h"

#include <vector>

namespace host::testkit {

void setModuleList(std::vector<Kr_1_1::Module*> modules);
void restoreModuleList();

// Sets a list for a scope and puts the real one back when it ends.
class ModuleListScope {
public:
    explicit ModuleListScope(std::vector<Kr_1_1::Module*> modules) { setModuleList(std::move(modules)); }
    ~ModuleListScope() { restoreModuleList(); }
    ModuleListScope(const ModuleListScope&) = delete;
    ModuleListScope& operator=(const ModuleListScope&) = delete;
};

} // namespace host::testkit
