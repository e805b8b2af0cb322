#pragma once
// The point filter framework: the filter base, the window (block) filter, the line filter
// and the filter set. Runtime classes only for now; the filters come with their subsystem.
#include "core/LibraryClass.h"

namespace Tz::Kelvo {

class FilterBase : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();
};

class FilterBlock : public FilterBase {
public:
    KELVO_CLASS();
};

class FilterLineBase : public FilterBase {
public:
    KELVO_CLASS();
};

class MultiFilterBase : public FilterBase {
public:
    KELVO_CLASS();
};

} // namespace Tz::Kelvo
