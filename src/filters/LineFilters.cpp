#include "filters/LineFilters.h"

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterStreak, FilterLineBase, "FilterStreak")
KELVO_CLASS_DEFINE(FilterStrayPreparation, FilterStreak, "FilterStrayPreparation")

} // namespace Tz::Kelvo
