#pragma once
// Recomputes the points of a loaded scan for a new distance calibration: each point's real
// distance and reflectance go back to raw values with the old calibration and forward to real
// ones with the new, and the point is written again where the new distance puts it along its
// cell's direction. A coloured point comes back as a reflection point.
//
//   DistanceCalibrationVisitor v(scan, scan->getDistCalib(), fresh);   // prepares both
//   scan->runVisitor(v, 16);
//
// The visitor works with its own copy of the scan's angular calibration, made when it is
// built; without an angular calibration, hardware record or view definition in the scan, or
// without a new calibration, it rewrites nothing. One thread runs it; it gives the scan's
// point-data lock to waiting threads now and then (ScanPtWriteVisitor::yieldWriteLock).
#include "core/VisitProgress.h"
#include "scan/Scan2DataBase.h"

#include "host/model/ScanPtVisitor.h"

#include <cstdint>
#include <optional>

namespace Tz {

class DistanceCalibrationVisitor : public ScanPtWriteVisitor {
public:
    using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    DistanceCalibrationVisitor(Kr_1_1::SmartPtr<Scan2DataBase> scan, Kr_1_1::SmartPtr<Scan2DataDistCalib> oldCalib,
                               Kr_1_1::SmartPtr<Scan2DataDistCalib> newCalib);
    ~DistanceCalibrationVisitor() override;

    // Rewrites one point (a point at the origin stays). 0; 1 once the limit is reached.
    int visit(const ScanPt& point) override;
    using ScanPtVisitor::visit;
    // The progress step over the scan: 2 when the user skipped.
    int progressVisit(const ScanPt& point) override;

    // Whether the visitor rewrites points at all (it has its own angular calibration).
    bool hasAngularCalib() const noexcept { return static_cast<bool>(angles_); }
    // Visit only the first `count` points (and report no progress): the points a skipped run
    // reached, when they are put back.
    void limitTo(uint64_t count) noexcept { limit_ = count; }
    // Points handed to visit so far.
    uint64_t visited() const noexcept { return visited_; }

private:
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> old_;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> new_;
    Kr_1_1::SmartPtr<Scan2DataCalib> angles_;
    bool oldKeepsGrey_ = false;
    bool newKeepsGrey_ = false;
    uint64_t points_ = 0;
    uint64_t visited_ = 0;
    std::optional<uint64_t> limit_;
    VisitProgress progress_;
};

} // namespace Tz
