#include "filters/FilterBase.h"

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterBase, Kr_1_1::BaseNode, "FilterBase")
KELVO_CLASS_DEFINE(FilterBlock, FilterBase, "FilterBlock")
KELVO_CLASS_DEFINE(FilterLineBase, FilterBase, "FilterLineBase")
KELVO_CLASS_DEFINE(MultiFilterBase, FilterBase, "MultiFilterBase")

} // namespace Tz::Kelvo
