#include "color/orvix/SourceSpecification.h"

namespace Tz::Orvix {
namespace {

// Holds no state; its operations come with the accessory's colouring.
class StationaryScansOrvixSourceSpecification : public IOrvixSourceSpecification {
};

} // namespace

void SourceSpecification::registerSpecification(const std::string& name, const Pointer& specification)
{
    std::lock_guard lock(registryMutex);
    registry[name] = specification;
}

void SourceSpecification::unregisterSpecification(const std::string& name)
{
    std::lock_guard lock(registryMutex);
    registry.erase(name);
}

std::vector<std::string> SourceSpecification::names()
{
    std::lock_guard lock(registryMutex);
    std::vector<std::string> out;
    for (const auto& entry : registry)
        out.push_back(entry.first);
    return out;
}

std::shared_ptr<const IOrvixSourceSpecification> createStationaryScansSourceSpecification()
{
    return std::make_shared<const StationaryScansOrvixSourceSpecification>();
}

} // namespace Tz::Orvix
