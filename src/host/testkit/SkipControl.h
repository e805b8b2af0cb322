#pragma once
// Makes ProgressBar::isOperationSkipped() report a skip, as a user pressing "skip" would.
#include "host/model/ProgressBar.h"

#include <cstdint>

namespace host::testkit {

// false for the next n queries, then true (n = 0: true at once).
inline void skipAfter(int64_t n) { host::setOperationSkippedAfter(n); }
inline void clearSkip() { host::setOperationSkippedAfter(-1); }

// skipAfter(n) for a scope.
class SkipScope {
public:
    explicit SkipScope(int64_t n) { skipAfter(n); }
    ~SkipScope() { clearSkip(); }
    SkipScope(const SkipScope&) = delete;
    SkipScope& operator=(const SkipScope&) = delete;
};

} // namespace host::testkit
