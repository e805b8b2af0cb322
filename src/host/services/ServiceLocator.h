#pragma once
// The host's registry of application services: one shared object per service type, looked
// up by that type. Thread-safe; a lookup hands out a shared reference, so replacing or
// removing a service never pulls it from under a caller that still uses it.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace Tz {

class ServiceLocator {
public:
    // The one registry, made on first use; never destroyed.
    static ServiceLocator& instance();

    // Registers `service` as the service of type T, replacing an earlier one (null removes it).
    template <class T>
    void registerService(std::shared_ptr<T> service)
    {
        set(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(service)));
    }
    template <class T>
    void unregisterService()
    {
        set(std::type_index(typeid(T)), nullptr);
    }
    // The service of type T; null when none is registered.
    template <class T>
    std::shared_ptr<T> getService() const
    {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
    }

    ServiceLocator(const ServiceLocator&) = delete;
    ServiceLocator& operator=(const ServiceLocator&) = delete;

private:
    ServiceLocator() = default;
    void set(std::type_index type, std::shared_ptr<void> service);
    std::shared_ptr<void> find(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> services_;
};

} // namespace Tz
