#pragma once
// The window filters: dark points, distance zone, stray and stray with directions.
// Runtime classes only for now.
#include "filters/FilterBase.h"

namespace Tz::Kelvo {

class FilterDarkPoints : public FilterBlock {
public:
    KELVO_CLASS();
};

class FilterDistZone : public FilterBlock {
public:
    KELVO_CLASS();
};

class FilterStray : public FilterBlock {
public:
    KELVO_CLASS();
};

class FilterStrayWithDirections : public FilterStray {
public:
    KELVO_CLASS();
};

} // namespace Tz::Kelvo
