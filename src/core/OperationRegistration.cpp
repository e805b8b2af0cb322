/*
 * Gives the fixed answer 3 and remembers, by registry address, which registries have already been
 * logged.
 */
#include "core/OperationRegistration.h"

#include "host/model/Models.h"

#include <mutex>
#include <set>
#include <string>

namespace Tz::frame {

int notAvailableYet(const Operation::ContextBase& registry)
{
    static std::mutex mutex;
    static std::set<const Operation::ContextBase*> logged;
    bool first = false;
    {
        // The lock covers only the insert, whose second is true for a new address; logging happens
        // after it is released.
        std::lock_guard lock(mutex);
        first = logged.insert(&registry).second;
    }
    if (first)
        Models::appendLogMsgExt(std::string("not available yet: ") + registry.name(), 3, "KelvoDataOps", __LINE__,
                                "Tz::frame::notAvailableYet");
    return 3;
}

} // namespace Tz::frame
