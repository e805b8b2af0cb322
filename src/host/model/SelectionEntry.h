#pragma once
// A selection of points of one point set, as the user interface hands it to commands and
// operations. Selections over a point set (RectSelection, PolySelection) derive from it.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"

namespace Tz {

class PointSet;
class ScanPtVisitor;

class SelectionEntry : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();
    SelectionEntry() = default;

    // The point set whose points are selected; null for a selection of none.
    virtual PointSet* getPointSet() const noexcept { return nullptr; }
    // Hands the selected points to the visitor (see RectSelection::visit); 27 without a point
    // set.
    virtual int visit(ScanPtVisitor& visitor, bool flag);
};

} // namespace Tz
