/*
 * Holds one shared set of hooks behind a mutex; reads copy the whole set and installs replace it
 * whole, so no reader sees a mix.
 */
#include "scan/LoadExtensions.h"

#include <mutex>

namespace Tz {

namespace {
std::mutex& extensionsMutex()
{
    static std::mutex m;
    return m;
}
LoadExtensions& installed()
{
    static LoadExtensions e;
    return e;
}
} // namespace

LoadExtensions loadExtensions()
{
    std::lock_guard lock(extensionsMutex());
    return installed();
}

void setLoadExtensions(LoadExtensions extensions)
{
    std::lock_guard lock(extensionsMutex());
    installed() = std::move(extensions);
}

} // namespace Tz
