#pragma once
// The stray combination and the filter set of a scan's first load. Runtime classes only for
// now.
#include "filters/FilterBase.h"

namespace Tz {

namespace Kelvo {

class FilterStrayCombination : public MultiFilterBase {
public:
    KELVO_CLASS();
};

} // namespace Kelvo

class FilterFirstLoad : public Kelvo::MultiFilterBase {
public:
    KELVO_CLASS();
};

} // namespace Tz
