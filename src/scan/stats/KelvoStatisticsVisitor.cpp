/*
 * Collects one distance and two reflectance histograms from the points of a scan. The constructors
 * set bin widths and fractions, each visit adds a measured point to all three records, and finish
 * turns the running sums into mean, deviation, limits and median. Until finish has run, the mean
 * fields hold plain sums.
 */
#include "scan/stats/KelvoStatisticsVisitor.h"

#include "calib/distance/Scan2DataDistCalib.h"
#include "core/Points.h"
#include "host/model/AttrValues.h"
#include "host/model/ScanProperties.h"
#include "scan/Scan2DataBase.h"

#include <cmath>

namespace Tz {

namespace {

constexpr double NO_SCAN_DIST_BIN_WIDTH = 0.1;

void resetRecord(KelvoStatisticsVisitor::Record& r, double binWidth)
{
    r.reset();
    r.binWidth = binWidth;
}

} // namespace

KelvoStatisticsVisitor::KelvoStatisticsVisitor(Kr_1_1::SmartPtr<const PointSet> scan,
                                               Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib,
                                               Kr_1_1::SVec2d<double> fractions1, Kr_1_1::SVec2d<double> fractions2)
    : ScanPtVisitor(0, 0xFFFFFFFFu), scan_(std::move(scan)), distCalib_(std::move(distCalib))
{
    double distWidth = NO_SCAN_DIST_BIN_WIDTH;
    if (scan_) {
        const Kr_1_1::SmartPtr<ScanProperties> props = scan_->getScanProperties();
        distWidth = props ? attrDoubleValue(props->getAttribute(ScanProperties::ATTR_DIST_STAT_PRECISION)) : 0.0;
    }
    resetRecord(reflStat_, 1.0);
    resetRecord(distStat_, distWidth);
    resetRecord(reflStatStored_, 1.0);
    // The distance record is left out, so its limits use the default fractions 0.01 and 0.05.
    for (Record* r : {&reflStat_, &reflStatStored_}) {
        r->lowerFraction1 = fractions1.x;
        r->upperFraction1 = fractions1.y;
        r->lowerFraction2 = fractions2.x;
        r->upperFraction2 = fractions2.y;
    }
}

KelvoStatisticsVisitor::KelvoStatisticsVisitor(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                               Kr_1_1::SVec2d<double> fractions1, Kr_1_1::SVec2d<double> fractions2)
    : KelvoStatisticsVisitor(Kr_1_1::SmartPtr<const PointSet>(scan.get()),
                             scan ? Kr_1_1::SmartPtr<const Scan2DataDistCalib>(scan->getDistCalib().get()) : nullptr,
                             fractions1, fractions2)
{
}

// A copy takes over the values counted so far and the finished flag. It does not start empty, so
// merging its records back into the original's would count those points twice.
KelvoStatisticsVisitor::KelvoStatisticsVisitor(const KelvoStatisticsVisitor& other)
    : ScanPtVisitor(other), scan_(other.scan_), reflStat_(other.reflStat_), distStat_(other.distStat_),
      reflStatStored_(other.reflStatStored_), distCalib_(other.distCalib_), finished_(other.finished_)
{
}

KelvoStatisticsVisitor::~KelvoStatisticsVisitor() = default;

int KelvoStatisticsVisitor::visit(const FloatPoint& p)
{
    // Leaving before the first add keeps the counts of the three records equal.
    if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
        return 0;
    // The distance is measured from the origin: (3, 4, 0) gives 5, which falls into bin 10 at a
    // width of 0.5.
    const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    distStat_.add(d);
    const int stored = scanPtReflection(p.color);
    reflStatStored_.add(stored);
    // Reverting needs the distance as well as the stored value. Without a calibration both
    // reflectance records receive the same number.
    const int reverted = distCalib_ ? distCalib_->getReflWithRevertedSignalLossCompensation(d, stored) : stored;
    reflStat_.add(reverted);
    return 0;
}

void KelvoStatisticsVisitor::finish()
{
    // Must run once, after the last visit: a second pass would divide the means by the count
    // again.
    reflStat_.finish();
    reflStatStored_.finish();
    distStat_.finish();
    finished_ = true;
}

const KelvoStatisticsVisitor::Record& KelvoStatisticsVisitor::getReflHistogram(PointSet::ReflStatType kind) const noexcept
{
    return kind == PointSet::REFL_STAT_BRIGHTENED ? reflStatStored_ : reflStat_;
}

} // namespace Tz
