#pragma once
// The set-point offset calibration: run over points the user selected (on a reference object
// whose distance is known), it collects their distances; createDistCalib then gives a copy of
// a distance calibration whose distance-based table carries new entries, shifted by the
// offset, at those distances.
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/VisitProgress.h"

#include "host/base/Polar3d.h"
#include "host/model/PointSet.h"
#include "host/model/ScanPtVisitor.h"

#include <memory>
#include <vector>

namespace Tz {

class SetPtOffsetCalibration : public ScanPtWriteVisitor {
public:
    using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    // The distances of two neighbours that belong to one run of the selection (metres).
    static constexpr double RUN_GAP = 0.1;

    // set: the visited point set, kept alive by the caller; offset in metres. With a set, the
    // visitor runs under the set's point-data write lock.
    SetPtOffsetCalibration(PointSet* set, double offset);
    ~SetPtOffsetCalibration() override;

    // Records the point's distance in whole millimetres; a point at the origin (or nearer
    // than half a millimetre) gives none. 0.
    int visit(const ScanPt& point) override;
    using ScanPtVisitor::visit;
    // The progress step of the visited set: 2 when the user skipped.
    int progressVisit(const ScanPt& point) override;

    // A copy of calib (defaults for null) whose distance-based compensation took the entries
    // (d + offset, the remaining delta at d plus offset) for the first run of sorted distances
    // d that lie less than RUN_GAP above their predecessor; null when there is no such run.
    // Not prepared.
    Kr_1_1::SmartPtr<Scan2DataDistCalib> createDistCalib(const Scan2DataDistCalib* calib);

    const std::vector<double>& getDistances() const noexcept { return distances_; }

private:
    PointSet* set_;
    double offset_;
    std::vector<double> distances_;
    std::unique_ptr<Polar3d<double>> polar_;
    VisitProgress progress_;
};

} // namespace Tz
