#include "filters/FilterFirstLoad.h"

namespace Tz {

namespace Kelvo {
KELVO_CLASS_DEFINE(FilterStrayCombination, MultiFilterBase, "FilterStrayCombination")
} // namespace Kelvo

KELVO_CLASS_DEFINE(FilterFirstLoad, Kelvo::MultiFilterBase, "FilterFirstLoad")

} // namespace Tz
