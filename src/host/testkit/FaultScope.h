#pragma once
#include "host/platform/Faults.h"

#include <string>
#include <vector>

namespace host::testkit {

// Arms fault points for a scope and disarms them when it ends.
class FaultScope {
public:
    FaultScope() = default;
    FaultScope(const std::string& name, FaultPlan plan = {}) { arm(name, plan); }
    ~FaultScope()
    {
        for (const auto& n : names_)
            faults().disarm(n);
    }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

    void arm(const std::string& name, FaultPlan plan = {})
    {
        faults().arm(name, plan);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

} // namespace host::testkit
