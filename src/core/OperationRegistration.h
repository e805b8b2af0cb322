#pragma once
// How the library puts its per-class operations into the host's registries and takes them
// out again. Every registry is an ordered list of (runtime class, function) entries.
#include "host/base/TzClass.h"
#include "host/model/Operation.h"

#include <iterator>

namespace Tz::frame {

// Inserts (cls, f) after the last entry, seen from the end, whose class is null or a class
// that cls derives from (cls itself included), else at the front; a null cls goes to the
// front. So a derived class's entry follows its bases' and an unrelated class's precedes
// them, and the other entries keep their order.
template <class Registry>
void insertOperation(Registry& registry, const Kr_1_1::TzClass* cls, typename Registry::Function f)
{
    auto& list = registry.entries();
    auto pos = list.begin();
    if (cls) {
        for (auto it = list.end(); it != list.begin();) {
            --it;
            if (!it->first || cls->isDerivedFrom(it->first)) {
                pos = std::next(it);
                break;
            }
        }
    }
    list.insert(pos, typename Registry::Entry(cls, f));
}

// Erases the first entry whose class is cls and whose function is f, the entry that
// insertOperation made: entries of the host and of other plug-ins for the same class stay.
// False when there is none (nothing changes).
template <class Registry>
bool removeOperation(Registry& registry, const Kr_1_1::TzClass* cls, typename Registry::Function f)
{
    auto& list = registry.entries();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == cls && it->second == f) {
            list.erase(it);
            return true;
        }
    return false;
}

// The answer of an operation whose implementation is not part of the library yet: 3, with
// "not available yet: " and the registry's name logged at level 3 the first time the
// registry asks.
int notAvailableYet(const Operation::ContextBase& registry);

} // namespace Tz::frame
