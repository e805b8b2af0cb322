#pragma once
// Corrects a scan's angular calibration by one angle x (radians): the mirror axis adjustment
// becomes its starting value + x and the vertical laser adjustment its starting value - x.
// The cost of a trial is the error of the scan's first scan fit after the scan took the
// changed parameters (handleNewCalib), its spheres were refitted and the fit evaluated again;
// a trial with fewer fit entries than the most seen costs 1000. optimize searches a grid over
// [-e, e] (e the larger adjustment, at least 0.004) in steps of 0.0002, runs a
// Levenberg-Marquardt fit from the best grid point and leaves the scan calibrated with the
// best x. A cost that is not a number counts as +infinity: it never becomes the best.
//
// Call optimize without holding the model context: the trials give it back around
// handleNewCalib, which would otherwise defer its work to a functor thread.
#include "host/numerics/LevMarDifFit.h"

#include <cstdint>

namespace Tz {

class Scan2DataBase;
class ScanFit;

class OptimizeAngularCompensation : public LevMarDifFit {
public:
    static constexpr double PENALTY = 1000.0;
    static constexpr double GRID_STEP = 0.0002;
    static constexpr double MIN_HALF_WIDTH = 0.004;

    explicit OptimizeAngularCompensation(Scan2DataBase* scan);
    ~OptimizeAngularCompensation() override = default;
    OptimizeAngularCompensation(const OptimizeAngularCompensation&) = delete;
    OptimizeAngularCompensation& operator=(const OptimizeAngularCompensation&) = delete;

    // The best cost; 0.0 and nothing changed without a scan or a scan fit.
    double optimize();
    // One trial; leaves the scan calibrated with x.
    double evaluateCost(double x);

    double getBestCost() const noexcept { return bestCost_; }
    double getBestOffset() const noexcept { return bestOffset_; }
    int32_t getMaxFitCount() const noexcept { return maxFitCount_; }
    ScanFit* getScanFit() const noexcept { return scanFit_; }

protected:
    int computeResiduals(int n, const double* x, int m, double* residuals) override;

private:
    // c counts as better than bestCost (a NaN never does).
    void offer(double c, double x);

    Scan2DataBase* scan_;
    ScanFit* scanFit_ = nullptr;
    double bestCost_ = 0.0;
    double bestOffset_ = 0.0;
    int32_t maxFitCount_ = 0;
    double baseMirrorAxisAdjustment_ = 0.0;
    double baseVertLaserAdjustment_ = 0.0;
};

} // namespace Tz
