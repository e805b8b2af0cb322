#pragma once
// Source specifications of the panoramic camera accessory: how a scan's accessory data lies
// in the project tree, and the process-wide registry of them by name.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tz::Orvix {

// Held as a shared pointer made for the concrete type, so no virtual destructor is needed.
// Its operations come with the accessory's colouring.
class IOrvixSourceSpecification {
protected:
    IOrvixSourceSpecification() = default;
    ~IOrvixSourceSpecification() = default;
};

class SourceSpecification {
public:
    using Pointer = std::shared_ptr<const IOrvixSourceSpecification>;

    // Inserts the name, or replaces the one held under it.
    static void registerSpecification(const std::string& name, const Pointer& specification);
    // Removes the name; nothing when it is not there.
    static void unregisterSpecification(const std::string& name);
    // The names held, in name order.
    static std::vector<std::string> names();

    // The registry, built when the library loads.
    static std::mutex registryMutex;
    static std::map<std::string, Pointer> registry;
};

// The specification of stationary scans (the frame registers it as "StationaryScan").
std::shared_ptr<const IOrvixSourceSpecification> createStationaryScansSourceSpecification();

} // namespace Tz::Orvix
