/*
 * Moves each visited point from one set of active compensations to another by working on its
 * distance and on its reflectance turned back into a detector signal. The constructor collects the
 * calibrations and prepares private copies of the compensations, and visit relies on that having
 * succeeded. For each point, visit reverts first, then applies, and finally writes both values
 * back through the data interface. A failed preparation sets a flag that makes visit return 1 at
 * once.
 */
#include "scan/calibration/CompensationStateChangerVisitor.h"

#include "calib/distance/CompensationStateChanger.h"
#include "core/Points.h"

#include <algorithm>
#include <cmath>

namespace Tz {

CompensationStateChangerVisitor::CompensationStateChangerVisitor(Kr_1_1::SmartPtr<Scan2DataBase> scan,
                                                                 unsigned applyMask, unsigned revertMask)
    : ScanPtVisitor(0, 0xFFFFFFFFu), scan_(std::move(scan)), revertMask_(revertMask), applyMask_(applyMask)
{
    if (scan_) {
        calib_ = scan_->getCalib();
        distCalib_ = scan_->getDistCalib();
        interf_ = scan_->getScanDataInterf();
    }
    if (!scan_ || !interf_ || !calib_ || !distCalib_) {
        error_ = true;
        return;
    }
    // The reflectance model needs the calibration's factors.
    if (!distCalib_->isPrepared())
        distCalib_->prepareForCalibration(distCalib_->getExcludeReflDistPhase1());
    const Kr_1_1::SmartPtr<const Scan2DataDistCalib> owner(distCalib_.get());
    for (const auto& [kind, comp] : distCalib_->getCompensations())
        if (comp)
            compensations_[kind] = comp->duplicate(owner);
    for (const auto& [kind, comp] : compensations_) {
        if (!comp)
            continue;
        // The copies take their cached values from the prepared calibration before their data is
        // initialised, and only then is their state tested. One that is not prepared disables the
        // whole visitor.
        comp->updateCachedValues(distCalib_.get());
        bool changed = false;
        comp->initData(changed);
        if (!comp->getPreparedState())
            error_ = true;
    }
    setColRowInfoRequested(true);
    setPointInfoRequested(true);
}

CompensationStateChangerVisitor::CompensationStateChangerVisitor(const CompensationStateChangerVisitor& other) = default;

CompensationStateChangerVisitor::~CompensationStateChangerVisitor() = default;

int CompensationStateChangerVisitor::visit(const ScanPt& point)
{
    if (error_)
        return 1;
    const int row = getCurrentRow();
    const int column = getCurrentCol();
    const SelectItem item = interf_->hitTest(row, column);
    if (!item.isValid())
        return 0;
    double d = interf_->getDistance(item);
    // Distances that round to 0 at five decimals, such as 0.000004, are treated as no measurement.
    if (std::round(d * 100000.0) == 0.0)
        return 0;
    const double theta = calib_->getTheta(row, column, d);
    double s = distCalib_->refl2PMOutputSignal(scanPtReflection(point));
    // Compensations are undone in the reverse of the order in which the loop below applies them,
    // since each works on the result of the one before. With revert mask 6 and apply mask 2, kind
    // 4 is reverted and kind 2, being in both, is skipped.
    for (auto it = compensations_.rbegin(); it != compensations_.rend(); ++it) {
        const unsigned k = static_cast<unsigned>(it->first);
        if ((revertMask_ & k) && !(applyMask_ & k) && it->second)
            it->second->revert(d, s, row, column, theta);
    }
    for (const auto& [kind, comp] : compensations_) {
        const unsigned k = static_cast<unsigned>(kind);
        if (!(revertMask_ & k) && (applyMask_ & k) && comp)
            comp->apply(d, s, row, column, theta);
    }
    const double r = distCalib_->pmOutputSignal2refl(s);
    ScanPt out = point;
    // Capped at the largest int before the cast, which would otherwise be undefined for larger
    // values.
    setScanPtReflection(out, static_cast<int>(std::min(r, 2147483647.0)));
    interf_->setScanPt(item, out);
    interf_->setDistance(item, d);
    return 0;
}

std::unique_ptr<CompensationStateChangerVisitor> CompensationStateChangerVisitor::getReverseVisitor() const
{
    // The constructor takes the apply mask first, so this order swaps the roles. The new visitor
    // copies the compensations from the scan's calibration again instead of sharing this one's.
    return std::make_unique<CompensationStateChangerVisitor>(scan_, revertMask_, applyMask_);
}

} // namespace Tz
