#include "filters/WindowFilters.h"

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterDarkPoints, FilterBlock, "FilterDarkPoints")
KELVO_CLASS_DEFINE(FilterDistZone, FilterBlock, "FilterDistZone")
KELVO_CLASS_DEFINE(FilterStray, FilterBlock, "FilterStray")
KELVO_CLASS_DEFINE(FilterStrayWithDirections, FilterStray, "FilterStrayWithDirections")

} // namespace Tz::Kelvo
