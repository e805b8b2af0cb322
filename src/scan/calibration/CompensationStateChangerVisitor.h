#pragma once
// Switches compensations on or off in the points of a loaded scan without reloading it: for
// every point it reverts the kinds of one mask and applies those of another (a kind in both
// is left alone), and writes the new distance and reflectance back. A coloured point takes
// the new reflectance as the lightness of its colour.
//
//   CompensationStateChangerVisitor on(scan, CompensationBase::INTENSITY_COMPENSATION, 0);
//   scan->runVisitor(on, 16);
//   std::unique_ptr<CompensationStateChangerVisitor> off = on.getReverseVisitor();
//
// The visitor works with its own prepared copies of the scan's compensations, so later
// changes of the scan's distance calibration do not reach it. One thread runs it at a time.
#include "scan/Scan2DataBase.h"

#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPtVisitor.h"

#include <memory>

namespace Tz {

class CompensationStateChangerVisitor : public ScanPtVisitor {
public:
    using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;
    using CompensationMap = Scan2DataDistCalib::CompensationMap;

    // Without a scan, its data interface, angular or distance calibration, or with a
    // compensation that does not prepare, the visitor has its error flag set.
    CompensationStateChangerVisitor(Kr_1_1::SmartPtr<Scan2DataBase> scan, unsigned applyMask, unsigned revertMask);
    // Shares the compensations.
    CompensationStateChangerVisitor(const CompensationStateChangerVisitor& other);
    CompensationStateChangerVisitor& operator=(const CompensationStateChangerVisitor&) = delete;
    ~CompensationStateChangerVisitor() override;

    // 1 with the error flag set; otherwise 0 (also for a cell without point and for a
    // distance of 0, which are left alone).
    int visit(const ScanPt& point) override;
    using ScanPtVisitor::visit;
    bool getError() const noexcept { return error_; }
    // The visitor that undoes this one's change: the masks swapped.
    std::unique_ptr<CompensationStateChangerVisitor> getReverseVisitor() const;

    unsigned getApplyMask() const noexcept { return applyMask_; }
    unsigned getRevertMask() const noexcept { return revertMask_; }

private:
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    Kr_1_1::SmartPtr<Scan2DataCalib> calib_;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib_;
    unsigned revertMask_;
    unsigned applyMask_;
    CompensationMap compensations_;
    bool error_ = false;
    Kr_1_1::SmartPtr<ScanDataInterf> interf_;
};

} // namespace Tz
