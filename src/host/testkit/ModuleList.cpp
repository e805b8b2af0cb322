/*
 * Forwards the borrowed module pointers to Module, which also restores the real list.
 */
#include "host/testkit/ModuleList.h"

namespace host::testkit {

void setModuleList(std::vector<Kr_1_1::Module*> modules) { Kr_1_1::Module::replaceList(std::move(modules)); }

void restoreModuleList() { Kr_1_1::Module::restoreList(); }

} // namespace host::testkit
