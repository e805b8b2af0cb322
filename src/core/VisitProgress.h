#pragma once
// The progress of a point visitor that rewrites the points of a set (the recalibration and
// the set-point offset visitors): the host progress bar moves in steps of about 2 % of the
// set, and the user's skip request is looked at once per step.
#include <cstdint>

namespace Tz {

// The per-visitor step counter and the points counted so far.
struct VisitProgress {
    uint64_t countdown = 0;
    uint64_t total = 0;
};

// One visited point of a set of `points` points: counts the step down; at its end the next
// step is (points + 1) / 50 + 1 points, the bar shows min(100 total / (points + 1), 100) and
// the answer is 2 when the user skipped the operation. 0 otherwise.
int reportVisitProgress(VisitProgress& state, uint64_t points);

} // namespace Tz
