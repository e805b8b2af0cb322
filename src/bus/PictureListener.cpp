/*
 * Holds one program-wide factory behind a mutex and creates listeners through it.
 */
#include "bus/PictureListener.h"

#include <mutex>

namespace Tz {

namespace {
std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}
PictureListener::Factory& installedFactory()
{
    static PictureListener::Factory f;
    return f;
}
} // namespace

void PictureListener::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

std::unique_ptr<PictureListener> PictureListener::create(uint32_t cameraSensorKind)
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        // Copied under the lock and called after its release, so a factory may itself call
        // setFactory or create without deadlock.
        factory = installedFactory();
    }
    return factory ? factory(cameraSensorKind) : nullptr;
}

} // namespace Tz
