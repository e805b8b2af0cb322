/*
 * Keeps one process-wide factory behind a mutex and builds models through a copy of it, giving
 * null when none is installed.
 */
#include "calib/distance/ApdCorrectionModel.h"

#include <mutex>

namespace Tz {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}

ApdCorrectionModel::Factory& installed()
{
    static ApdCorrectionModel::Factory f;
    return f;
}

} // namespace

void ApdCorrectionModel::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    installed() = std::move(factory);
}

std::unique_ptr<ApdCorrectionModel> ApdCorrectionModel::create(const std::set<ApdArtifact>& artifacts, int width,
                                                               int height)
{
    // The copy lets the factory run without the lock, so a factory that calls setFactory does not
    // deadlock.
    Factory f;
    {
        std::lock_guard lock(factoryMutex());
        f = installed();
    }
    return f ? f(artifacts, width, height) : nullptr;
}

} // namespace Tz
