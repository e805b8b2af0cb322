/*
 * Finds one angle offset by trial, with the scan itself as the state the search moves through. The
 * constructor picks the scan fit to measure, and optimize notes the starting adjustments before
 * the first trial, so evaluateCost applies each x to those and not to the result of the trial
 * before. Grid trials and the computeResiduals calls of the Levenberg-Marquardt run feed one
 * shared best pair through offer. As a trial leaves its own parameters in the scan, optimize ends
 * with one more trial at the best offset.
 */
#include "scan/calibration/OptimizeAngularCompensation.h"

#include "calib/angles/Scan2DataCalib.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/Object.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/FunctorThread.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tz {

OptimizeAngularCompensation::OptimizeAngularCompensation(Scan2DataBase* scan) : scan_(scan)
{
    if (scan_) {
        AllocMain hold(true, Models::context(-1));
        if (Object* container = scan_->getContainer()) {
            CreateList<Object> list(0, 0xFFFFFFFFu);
            container->classTypeVisitor(list, ScanFit::Class(), 1);
            if (list.getNumObjects() > 0)
                scanFit_ = dynamic_cast<ScanFit*>(list.getObject(0).get());
        }
    }
    // The fit's own limits: evaluations and the bound of its first step.
    setMaxfev(100000);
    setFactor(1000.0);
}

void OptimizeAngularCompensation::offer(double c, double x)
{
    if (c < bestCost_) {
        bestCost_ = c;
        bestOffset_ = x;
    }
}

double OptimizeAngularCompensation::evaluateCost(double x)
{
    AllocMain hold(true, Models::context(-1));
    // The trial edits a duplicate, so the scan's own record stays as it is until handleNewCalib is
    // given the changed one.
    Kr_1_1::SmartPtr<ScannerParam> record(static_cast<ScannerParam*>(scan_->getScannerParam()->duplicate()));
    {
        ScannerHW hardware(record);
        hardware.setMirrorAxisAdjustment(baseMirrorAxisAdjustment_ + x);
        hardware.setVertLaserAdjustment(baseVertLaserAdjustment_ - x);
    }
    {
        FunctorThreadSync sync(false);
        {
            ReleaseAllocMain back(hold);
            scan_->handleNewCalib(record.get());
        }
        hold.release();
    }
    hold.lock();
    {
        ReleaseAllocMain back(hold);
        UpdateFits fits;
        SyncAll all(false, Models::context(-1));
        fits.updateScan(scan_->getContainer(), Sphere::Class());
    }
    {
        FunctorThreadSync sync(false);
        {
            ReleaseAllocMain back(hold);
            scanFit_->update();
        }
        hold.release();
    }
    hold.lock();
    const auto entries = scanFit_->getAttrValue<std::vector<double>>(ScanFit::FIT_ENTRIES);
    const int32_t n = static_cast<int32_t>(std::min<size_t>(entries.size(), INT32_MAX));
    // The maximum is raised before the comparison, so a trial that sets a new maximum passes. With
    // 12 entries seen so far, 12 or 15 return the fit's error and 11 returns PENALTY.
    maxFitCount_ = std::max(maxFitCount_, n);
    return n >= maxFitCount_ ? scanFit_->getAttrValue<double>(ScanFit::FIT_ERROR) : PENALTY;
}

int OptimizeAngularCompensation::computeResiduals(int, const double* x, int m, double* residuals)
{
    const double c = evaluateCost(x[0]);
    // Every residual is the same cost, so the sum of squares being minimised is m times the cost
    // squared.
    std::fill(residuals, residuals + m, c);
    offer(c, x[0]);
    return 0;
}

double OptimizeAngularCompensation::optimize()
{
    AllocMain hold(true, Models::context(-1));
    if (!scan_ || !scanFit_)
        return 0.0;
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan_->getCalib();
    if (!calib)
        return 0.0;
    baseMirrorAxisAdjustment_ = calib->getMirrorAxisAdjustment();
    baseVertLaserAdjustment_ = calib->getVertLaserAdjustment();

    bestCost_ = 10000.0;
    bestOffset_ = 0.0;
    {
        ReleaseAllocMain back(hold);
        // The uncorrected calibration sets the reference at offset 0. Because offer compares with
        // a strict less-than, an offset that merely ties does not replace it.
        bestCost_ = evaluateCost(0.0);
    }
    // A first trial without a number must not become the reference every later one beats.
    if (std::isnan(bestCost_))
        bestCost_ = HUGE_VAL;
    // Adjustments of 0.001 and -0.006 give e = 0.006 and about 61 grid trials from -0.006 to
    // 0.006.
    const double e = std::max({std::abs(baseVertLaserAdjustment_), std::abs(baseMirrorAxisAdjustment_), MIN_HALF_WIDTH});
    for (double f = -e; f <= e; f += GRID_STEP) {
        double c;
        {
            ReleaseAllocMain back(hold);
            c = evaluateCost(f);
        }
        offer(c, f);
    }
    const double g = bestCost_;
    const double s = bestOffset_;
    {
        ReleaseAllocMain back(hold);
        std::vector<double> residuals;
        lmdif(1, {s}, residuals);
    }
    if (!(g >= bestCost_)) {
        bestOffset_ = s;
        bestCost_ = g;
    }
    {
        ReleaseAllocMain back(hold);
        evaluateCost(bestOffset_);
    }
    return bestCost_;
}

int Scan2DataBase::optimizeAngularCompensation()
{
    OptimizeAngularCompensation(this).optimize();
    return 0;
}

} // namespace Tz
