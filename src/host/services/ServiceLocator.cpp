/*
 * Maps a type's index to one type-erased shared service. The header's templates cast to and from
 * void around set and find, which take the same mutex.
 */
#include "host/services/ServiceLocator.h"

namespace Tz {

ServiceLocator& ServiceLocator::instance()
{
    // Never deleted, so destructors of static objects can still use it at exit.
    static ServiceLocator* locator = new ServiceLocator();
    return *locator;
}

void ServiceLocator::set(std::type_index type, std::shared_ptr<void> service)
{
    std::shared_ptr<void> previous;
    {
        std::lock_guard lock(mutex_);
        auto it = services_.find(type);
        if (it != services_.end()) {
            previous = std::move(it->second);
            if (service)
                it->second = std::move(service);
            else
                services_.erase(it);
        } else if (service) {
            services_.emplace(type, std::move(service));
        }
    }
    // The replaced service is released outside the lock: its destructor may use the registry.
}

std::shared_ptr<void> ServiceLocator::find(std::type_index type) const
{
    std::lock_guard lock(mutex_);
    auto it = services_.find(type);
    // The shared_ptr is copied before the lock is released, so the caller owns its reference.
    return it == services_.end() ? nullptr : it->second;
}

} // namespace Tz
