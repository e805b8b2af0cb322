#pragma once
// A selection of points of one point set, as the user interface hands it to commands and
// operations. Selections over a point set (RectSelection, PolySelection) derive from it.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"

namespace Tz {

class PointSet;
class PtDataScan;
class ScanDataInterf;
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
    // What operations on a selection reach through it: the scan data (the point set's data
    // interface), the point data source that is locked and visits (the entry itself), the access
    // object on which it is locked, and the point data interface a visitor works through (the
    // point set). All null without a point set.
    virtual Kr_1_1::SmartPtr<ScanDataInterf> getScanData() const;
    virtual SelectionEntry* getPointDataSource() noexcept { return this; }
    Kr_1_1::SmartPtr<PtDataScan> getAccessObject() const;
    PointSet* getPointDataInterf() const noexcept { return getPointSet(); }
};

} // namespace Tz
