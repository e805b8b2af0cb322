#pragma once
// The checkerboard target fit. Runtime class only for now.
#include "core/LibraryClass.h"

namespace Tz {

class CBFit : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();
};

} // namespace Tz
