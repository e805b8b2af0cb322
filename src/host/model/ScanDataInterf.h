#pragma once
// The scan data interface of a point set: the handle through which tree objects, selections
// and colorizers reach its points. It holds the point set.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/model/PointSet.h"
#include "host/model/ScanPtVisitor.h"

namespace Tz {

class ScanDataInterf : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();

    explicit ScanDataInterf(PointSet* pointSet = nullptr) : pointSet_(pointSet) {}

    PointSet* getPointSet() const noexcept { return pointSet_.get(); }
    // The tree object that shows the point set (null when none).
    PtSetObject* getPtSetObject() const noexcept { return pointSet_ ? pointSet_->getContainer() : nullptr; }

    // The point set's own answers; 0 and no point without a point set.
    long sizeRows() const { return pointSet_ ? pointSet_->sizeRows() : 0; }
    long sizeCols() const { return pointSet_ ? pointSet_->sizeCols() : 0; }
    SelectItem hitTest(long row, long col) const { return pointSet_ ? pointSet_->hitTest(row, col) : SelectItem(); }
    PointSet::ScanPt getScanPt(const SelectItem& item) const
    {
        return pointSet_ ? pointSet_->getScanPt(item) : PointContainer::nullScanPt;
    }
    PointSet::ScanPt getScanPt(long row, long col) const { return getScanPt(hitTest(row, col)); }
    // The point set's point write and distance of an item (from hitTest); nothing and 0 without
    // a point set.
    void setScanPt(const SelectItem& item, const PointSet::ScanPt& p) const
    {
        if (pointSet_)
            pointSet_->setScanPt(item, p);
    }
    void setColor(const SelectItem& item, const Kr_1_1::Color4d<unsigned char>& colour) const
    {
        if (pointSet_)
            pointSet_->setColor(item, colour);
    }
    double getDistance(const SelectItem& item) const { return pointSet_ ? pointSet_->getDistance(item) : 0.0; }
    void setDistance(const SelectItem& item, double distance) const
    {
        if (pointSet_)
            pointSet_->setDistance(item, distance);
    }
    Kr_1_1::SmartPtr<PtDataScan> scan() const { return pointSet_ ? pointSet_->scan() : nullptr; }
    Kr_1_1::SmartPtr<PtDataScan> const_scan() const { return pointSet_ ? pointSet_->const_scan() : nullptr; }
    int runVisitor(ScanPtVisitor& visitor, int flags) { return pointSet_ ? pointSet_->runVisitor(visitor, flags) : 27; }

private:
    Kr_1_1::SmartPtr<PointSet> pointSet_;
};

// The interface over one block of a point set's data, as the raw scan writer hands it to the
// host while it records; it answers as its base.
class ScanDataBlockInterf : public ScanDataInterf {
public:
    TZ_HOST_CLASS();

    explicit ScanDataBlockInterf(PointSet* pointSet = nullptr) : ScanDataInterf(pointSet) {}
};

} // namespace Tz
