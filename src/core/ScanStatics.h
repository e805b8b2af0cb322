#pragma once
// Constants of the scans that the library builds when it loads.
#include "host/base/Vec.h"

namespace Tz {

// The axis of a scan in its own frame, (0, 1, 0): the scan's transformation to its sensors
// turns about it.
extern const Kr_1_1::Vec3d<double> scanAxis;

} // namespace Tz
