#pragma once
// The line filters: streak and stray preparation. Runtime classes only for now.
#include "filters/FilterBase.h"

namespace Tz::Kelvo {

class FilterStreak : public FilterLineBase {
public:
    KELVO_CLASS();
};

class FilterStrayPreparation : public FilterStreak {
public:
    KELVO_CLASS();
};

} // namespace Tz::Kelvo
