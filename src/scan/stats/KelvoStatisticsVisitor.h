#pragma once
// Reflectance and distance statistics over the points of a scan, filled point by point by
// the host's visitor runners and finished once.
//
// Kind 0 (REFL_STAT_NORMAL) holds the reflectance with the distance calibration's
// signal-loss compensation reverted, kind 1 the reflectance as stored in the points.
#include "scan/stats/StatisticValLimits.h"

#include "host/base/BaseNode.h"
#include "host/base/Vec.h"
#include "host/model/PointSet.h"
#include "host/model/ScanPtVisitor.h"

namespace Tz {

class Scan2DataBase;
class Scan2DataDistCalib;

class KelvoStatisticsVisitor : public ScanPtVisitor {
public:
    using Record = StatisticValLimitsSetRounded<double>;

    // The distance bin width is attribute 21 of the scan's properties (0.0 when missing, which
    // bins as 0.1), or 0.1 without a scan. fractions1 are the lower-1 and upper-1 fractions of
    // both reflectance records, fractions2 the lower-2 and upper-2 ones.
    KelvoStatisticsVisitor(Kr_1_1::SmartPtr<const PointSet> scan, Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib,
                           Kr_1_1::SVec2d<double> fractions1, Kr_1_1::SVec2d<double> fractions2);
    // Over a scan, with the scan's distance calibration (when it has one).
    KelvoStatisticsVisitor(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan, Kr_1_1::SVec2d<double> fractions1,
                           Kr_1_1::SVec2d<double> fractions2);
    KelvoStatisticsVisitor(const KelvoStatisticsVisitor& other);
    KelvoStatisticsVisitor& operator=(const KelvoStatisticsVisitor&) = delete;
    ~KelvoStatisticsVisitor() override;

    // Points at the origin carry no measurement and are skipped. Always 0.
    int visit(const FloatPoint& p) override;
    using ScanPtVisitor::visit;

    // Reflectance kind 0, kind 1, then distance.
    void finish();
    bool isFinished() const noexcept { return finished_; }

    const StatisticValLimitsRounded<double>& getDistStat() const noexcept { return distStat_; }
    // Kind 1 gives the stored reflectance, every other kind the reverted one.
    const Record& getReflHistogram(PointSet::ReflStatType kind) const noexcept;
    const StatisticValLimits<double>& getReflStat(PointSet::ReflStatType kind) const noexcept
    {
        return getReflHistogram(kind);
    }
    const Record& getDistHistogram() const noexcept { return distStat_; }

private:
    Kr_1_1::SmartPtr<const PointSet> scan_;
    Record reflStat_;
    Record distStat_;
    Record reflStatStored_;
    Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib_;
    bool finished_ = false;
};

} // namespace Tz
