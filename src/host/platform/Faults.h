#pragma once
// Fault injection for the stand-in: tests arm a named point, the stand-in asks hit(name)
// at that point and fails in the way the point documents.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace host {

struct FaultPlan {
    uint64_t after = 0;  // hits that pass before the first failure
    uint64_t times = 1;  // failures before the point disarms itself; 0 = forever
};

class FaultTable {
public:
    void arm(const std::string& name, FaultPlan plan = {});
    void disarm(const std::string& name);
    void disarmAll();
    // True when the armed point fails now. Every call counts, armed or not.
    bool hit(const std::string& name);
    bool isArmed(const std::string& name) const;
    uint64_t hits(const std::string& name) const;
    // Byte-budget form of a plan: the `after` of an armed point (storage.write uses it).
    bool plan(const std::string& name, FaultPlan& out) const;

private:
    struct Point {
        bool armed = false;
        FaultPlan plan;
        uint64_t seen = 0;
        uint64_t failed = 0;
        uint64_t total = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Point> points_;
};

FaultTable& faults();

} // namespace host
