#pragma once
// The least-squares sphere of points: an algebraic start refined by Gauss-Newton on the
// geometric distances. ok is false for fewer than 4 points or a degenerate set.
#include "host/base/Vec.h"

#include <vector>

namespace host {

struct SphereFitResult {
    bool ok = false;
    Kr_1_1::Vec3d<double> centre;
    double radius = 0.0;
    double rms = 0.0;  // RMS of |p - centre| - radius
};

SphereFitResult fitSphere(const std::vector<Kr_1_1::Vec3d<double>>& points);

} // namespace host
