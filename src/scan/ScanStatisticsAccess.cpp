// The scan's reflectance and distance statistics, its auto-contrast setting and the store the
// point-set factory makes.
#include "scan/Scan2DataBase.h"

#include "host/model/AttrValues.h"
#include "scan/ScanLocks.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <cmath>
#include <limits>

namespace Tz {

namespace {

constexpr uint32_t ATTR_AUTO_CONTRAST = 98;

// The range is tested before the cast, because converting an out-of-range double to int is
// undefined in C++. NaN, the one value unequal to itself, becomes 0; values beyond the limits,
// infinities included, become the nearest limit.
int toIntClamped(double v)
{
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

PointSet* Scan2DataBase::createDefaultStore(bool polarStores)
{
    Kr_1_1::SmartPtr<Scan2DataBase> s;
    if (polarStores)
        s = Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataR(Kr_1_1::String(L"")));
    else
        s = Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataXYZ(Kr_1_1::String(L"")));
    // The smart pointer gives up its reference without releasing it, so the caller takes it over
    // and has to release the store.
    return s.detach();
}

int Scan2DataBase::requestAutoContrast() const
{
    const Kr_1_1::SmartPtr<const ScannerParam> record = getScannerParam();
    // Without a record the setting reads as 2, which makes the reflection getters below use the
    // plain minimum and maximum.
    if (!record)
        return 2;
    return attrIntValue(record->getAttribute(ATTR_AUTO_CONTRAST));
}

void Scan2DataBase::adviseAutoContrast(int value)
{
    const Kr_1_1::SmartPtr<ScannerParam> record = getScannerParamNonConst();
    if (!record)
        return;
    record->set<int32_t>(ATTR_AUTO_CONTRAST, value);
}

// Auto contrast 3 asks for the second limits, as the colour map does.
int Scan2DataBase::getMaxReflection() const
{
    const StatisticsSlot slot = getReflStat(REFL_STAT_NORMAL);
    const StatisticValLimits<double>* s = slot.as<StatisticValLimits<double>>();
    if (!s)
        return 0;
    const double v = requestAutoContrast() == 3 ? s->upperLimit2 : s->maximum;
    // The maximum is rounded up and getMinReflection rounds down, so the integer range encloses
    // the real one: 10.2 to 99.1 becomes 10 to 100. Without statistics both return 0.
    return toIntClamped(std::ceil(v));
}

int Scan2DataBase::getMinReflection() const
{
    const StatisticsSlot slot = getReflStat(REFL_STAT_NORMAL);
    const StatisticValLimits<double>* s = slot.as<StatisticValLimits<double>>();
    if (!s)
        return 0;
    const double v = requestAutoContrast() == 3 ? s->lowerLimit2 : s->minimum;
    return toIntClamped(std::floor(v));
}

Kr_1_1::SmartPtr<const StatisticValLimitsRounded<double>> Scan2DataBase::getDistStat() const
{
    // The lock covers fetching the slot; the returned smart pointer holds its own reference, so
    // callers can read the statistics after the lock is gone.
    ScanWriteLockGuard lock(this);
    return PointSet::getDistStat().ref<StatisticValLimitsRounded<double>>();
}

} // namespace Tz

namespace Tz {

double Scan2DataBase::getDefaultDistance() const
{
    const Kr_1_1::SmartPtr<const StatisticValLimitsRounded<double>> s = getDistStat();
    // The median is less affected by a few extreme distances than a mean; without statistics the
    // default is 0.0.
    return s ? s->median : 0.0;
}

} // namespace Tz
