#pragma once
// Registers a service for a scope; the service registered before comes back at the end.
#include "host/services/ServiceLocator.h"

#include <memory>
#include <utility>

namespace host::testkit {

template <class T>
class ServiceScope {
public:
    // Null removes the service for the scope.
    explicit ServiceScope(std::shared_ptr<T> service)
        : previous_(Tz::ServiceLocator::instance().getService<T>())
    {
        Tz::ServiceLocator::instance().registerService<T>(std::move(service));
    }
    ~ServiceScope() { Tz::ServiceLocator::instance().registerService<T>(std::move(previous_)); }
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;

private:
    std::shared_ptr<T> previous_;
};

} // namespace host::testkit
