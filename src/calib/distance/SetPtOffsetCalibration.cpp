/*
 * Gathers the distances of a point set during a visit and turns one dense run of them into extra
 * entries for a distance correction table. Each visited point adds its distance, rounded to
 * millimetres. Once the visit is over, createDistCalib sorts the list and merges the run, shifted
 * by the offset, into a fresh calibration, leaving the one passed in untouched.
 */
#include "calib/distance/SetPtOffsetCalibration.h"

#include "calib/distance/DistBasedDistCompensation.h"

#include "host/model/ScanPolar3dGen.h"

#include <algorithm>
#include <cmath>

namespace Tz {

SetPtOffsetCalibration::SetPtOffsetCalibration(PointSet* set, double offset)
    : ScanPtWriteVisitor(0, 0xFFFFFFFFu), set_(set), offset_(offset),
      polar_(ScanPolar3dGen<double>::makePolar3d(set))
{
    if (set_)
        setLock(set_->scan().get());
    setPointInfoRequested(true);
}

SetPtOffsetCalibration::~SetPtOffsetCalibration() = default;

int SetPtOffsetCalibration::visit(const ScanPt& point)
{
    polar_->setFromCartesian(point.x, point.y, point.z);
    const double millimetres = std::round(polar_->x * 1000.0);
    // Origin points are missing points: their 0 would start the run below every distance.
    if (millimetres != 0.0)
        distances_.push_back(millimetres * 0.001);
    yieldWriteLock();
    return 0;
}

int SetPtOffsetCalibration::progressVisit(const ScanPt&)
{
    return reportVisitProgress(progress_, set_ ? set_->size() : 0);
}

Kr_1_1::SmartPtr<Scan2DataDistCalib> SetPtOffsetCalibration::createDistCalib(const Scan2DataDistCalib* calib)
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh(new Scan2DataDistCalib);
    if (calib)
        fresh->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataDistCalib>(calib));
    std::sort(distances_.begin(), distances_.end());

    // In whole millimetres, so that 5.1 - 5.0 is the gap it reads as.
    const auto mm = [](double d) { return std::llround(d * 1000.0); };
    const int64_t gap = std::llround(RUN_GAP * 1000.0);
    CompensationBase::Table entries;
    // Starts a metre below zero, so that the first distance counts as following a gap when RUN_GAP
    // is at most one metre.
    int64_t previous = -1000;
    size_t i = 0;
    // Skips isolated leading distances. With a gap of 100, the values 2000, 5000, 5040, 5090, 5300
    // stop this loop at 5040; 5000 only serves as its predecessor and gets no entry.
    while (i < distances_.size() && mm(distances_[i]) - previous >= gap)
        previous = mm(distances_[i++]);
    for (; i < distances_.size(); ++i) {
        const double d = distances_[i];
        // previous stays put here, so in the sorted list the first gap ends the run for good: 5300
        // and everything beyond it are dropped.
        if (mm(d) - previous >= gap)
            continue;
        // The key moves by the offset too, while the existing correction is looked up at the
        // unshifted distance.
        entries.emplace_back(d + offset_, fresh->getRemainingDeltaDist(d) + offset_);
        previous = mm(d);
    }
    // No two neighbouring distances were close enough, so the caller gets null.
    if (entries.empty())
        return nullptr;
    const Kr_1_1::SmartPtr<CompensationBase> dist = fresh->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    if (dist && dist->isKindOf(DistBasedDistCompensation::Class()))
        static_cast<DistBasedDistCompensation&>(*dist).mergeDeltaDistTables(std::move(entries));
    return fresh;
}

} // namespace Tz
