/*
 * Keeps a mutex-guarded table of named points, shared through one instance, that decides at each
 * hit whether the caller should fail. Arming stores a plan and restarts its counters; a hit counts
 * the call first and then applies the plan.
 */
#include "host/platform/Faults.h"

namespace host {

FaultTable& faults()
{
    static FaultTable table;
    return table;
}

void FaultTable::arm(const std::string& name, FaultPlan plan)
{
    std::lock_guard lock(mutex_);
    Point& p = points_[name];
    p.armed = true;
    p.plan = plan;
    // total is left alone, so hits() keeps counting across a new arming.
    p.seen = 0;
    p.failed = 0;
}

void FaultTable::disarm(const std::string& name)
{
    std::lock_guard lock(mutex_);
    auto it = points_.find(name);
    if (it != points_.end())
        it->second.armed = false;
}

void FaultTable::disarmAll()
{
    std::lock_guard lock(mutex_);
    for (auto& [name, p] : points_)
        p.armed = false;
}

bool FaultTable::hit(const std::string& name)
{
    std::lock_guard lock(mutex_);
    Point& p = points_[name];
    ++p.total;
    if (!p.armed)
        return false;
    // With after = 2 and times = 1, the first two hits pass, the third fails and disarms the
    // point, and the fourth passes.
    if (p.seen++ < p.plan.after)
        return false;
    ++p.failed;
    if (p.plan.times != 0 && p.failed >= p.plan.times)
        p.armed = false;
    return true;
}

bool FaultTable::isArmed(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = points_.find(name);
    return it != points_.end() && it->second.armed;
}

uint64_t FaultTable::hits(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = points_.find(name);
    return it == points_.end() ? 0 : it->second.total;
}

bool FaultTable::plan(const std::string& name, FaultPlan& out) const
{
    std::lock_guard lock(mutex_);
    auto it = points_.find(name);
    if (it == points_.end() || !it->second.armed)
        return false;
    out = it->second.plan;
    return true;
}

} // namespace host
