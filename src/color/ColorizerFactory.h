#pragma once
// The colorizer of a point set, by the kind of scan: the panoramic camera accessory's for its
// scans, the V6 colorizer for sensor types above 9, the earlier generation's for 1 to 9.
#include "host/model/Colorizers.h"

#include <memory>

namespace Tz {

class PointSet;

// Null for a null point set, one without scan data or scan object, and one that is neither a
// scan of the library nor an accessory scan (or of sensor type 0).
std::unique_ptr<IPointSetColorizer> createColorizer(PointSet* pointSet);

} // namespace Tz
