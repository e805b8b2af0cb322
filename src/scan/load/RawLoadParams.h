#pragma once
// Values of the scanner parameters that the raw stream reader is set up with.
#include "host/model/AttrContainer.h"

namespace Tz {

// The reflectance cap of the sensor field (2047 without one), written back into its
// attribute 209: attribute 202 when 110 is set, else 193, but at most 209; with 110 set and
// 202 at 2046 or more, 193; a cap of 0 becomes 2046.
int computeReflectanceCap(AttrContainer* sensorField);

// The rule by which a further step's code joins the running code of a raw load: an error
// wins over everything but an earlier error; 23 and 24 give way to any later code.
int mergeLoaderResult(int running, int next);

} // namespace Tz
