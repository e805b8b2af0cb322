#pragma once
// A selection of points of one point set, as the user interface hands it to commands and
// operations. Selections over a point set (RectSelection, PolySelection) derive from it.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"

namespace Tz {

class SelectionEntry : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();
    SelectionEntry() = default;
};

} // namespace Tz
