#pragma once
// The source kind registry for one test: what it held is put back at the end.
#include "color/orvix/SourceSpecification.h"

#include <map>
#include <string>

namespace kelvo::test {

class SpecificationRegistryScope {
public:
    // Empties the registry; with `stationary`, registers the stationary-scan source kind
    // as the library does.
    explicit SpecificationRegistryScope(bool stationary = true)
    {
        using Tz::Orvix::SourceSpecification;
        std::lock_guard lock(SourceSpecification::registryMutex);
        saved_ = SourceSpecification::registry;
        SourceSpecification::registry.clear();
        if (stationary)
            SourceSpecification::registry["StationaryScan"] = Tz::Orvix::createStationaryScansSourceSpecification();
    }
    ~SpecificationRegistryScope()
    {
        using Tz::Orvix::SourceSpecification;
        std::lock_guard lock(SourceSpecification::registryMutex);
        SourceSpecification::registry = saved_;
    }
    SpecificationRegistryScope(const SpecificationRegistryScope&) = delete;
    SpecificationRegistryScope& operator=(const SpecificationRegistryScope&) = delete;

private:
    std::map<std::string, Tz::Orvix::SourceSpecification::Pointer> saved_;
};

} // namespace kelvo::test
