/*
 * Keeps two module pointers in atomics, stored with release and loaded with acquire order; each is
 * exchanged on its own, so a concurrent reader may see one changed before the other.
 */
#include "core/Modules.h"

#include <atomic>

namespace Tz::Modules {

namespace {
std::atomic<const Kr_1_1::Module*> viDir{nullptr};
std::atomic<const Kr_1_1::Module*> vuVaz2{nullptr};
} // namespace

const Kr_1_1::Module* getViDir() { return viDir.load(std::memory_order_acquire); }
const Kr_1_1::Module* getVuVaz2() { return vuVaz2.load(std::memory_order_acquire); }

void setHostModules(const Kr_1_1::Module* viDirModule, const Kr_1_1::Module* vuVaz2Module)
{
    viDir.store(viDirModule, std::memory_order_release);
    vuVaz2.store(vuVaz2Module, std::memory_order_release);
}

} // namespace Tz::Modules
