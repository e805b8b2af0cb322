/*
 * Multiplies the signal by a quadratic distance factor in apply and divides it out again in
 * revert. The enable state comes from bit 0 of the calibration flags, first in the constructors
 * and later in updateCachedValues, and a change there drops prepared_. initData then settles the
 * reference distance, stores its inverse and sets prepared_ from testData. Since apply and revert
 * are gated by prepared_, initData has to run again after each such change.
 */
#include "calib/distance/IntensityCompensation.h"

#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(IntensityCompensation, CompensationBase, "IntensityCompensation")

namespace {
constexpr uint32_t CALIB_FLAGS = 176;
constexpr uint32_t REFERENCE_DISTANCE = 275;

bool zeroAtFiveDecimals(double d) { return CompensationBase::equalAtFiveDecimals(d, 0.0); }
} // namespace

IntensityCompensation::IntensityCompensation(double referenceDistance, const Scan2DataDistCalib* calib,
                                             int sensorType)
    : CompensationBase(INTENSITY_COMPENSATION, calib, sensorType, {}, {}), referenceDistance_(referenceDistance)
{
    takeEnabledFrom(calib);
    CompensationBase::updateCachedValues(calib);
}

IntensityCompensation::IntensityCompensation(const Scan2DataDistCalib* calib, int sensorType)
    : IntensityCompensation(0.0, calib, sensorType)
{
}

IntensityCompensation::IntensityCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field,
                                             const Scan2DataDistCalib* calib)
    : CompensationBase(INTENSITY_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      referenceDistance_(field ? field->getAttrValue<double>(REFERENCE_DISTANCE) : 0.0)
{
    takeEnabledFrom(calib);
    CompensationBase::updateCachedValues(calib);
}

IntensityCompensation::IntensityCompensation() : IntensityCompensation(nullptr, 0) {}

// Can only switch on: the constructors call it while enabled_ is still false, so a clear bit or a
// null calibration needs no action.
void IntensityCompensation::takeEnabledFrom(const Scan2DataDistCalib* calib)
{
    if (calib && (calib->getCalibFlags() & 1u) != 0) {
        enabled_ = true;
        prepared_ = false;
    }
}

void IntensityCompensation::apply(double& distance, double& signal, int, int, const double&) const
{
    if (acts(distance)) {
        // With a reference of 14, a distance of 28 gives q = 2, and a signal of 100 becomes 400.
        const double q = distance * inverseReference_;
        signal *= q * q;
    }
}

void IntensityCompensation::revert(double& distance, double& signal, int, int, const double&) const
{
    // apply leaves the distance alone, so the same test and the same q are found here and the
    // factor cancels.
    if (acts(distance)) {
        const double q = distance * inverseReference_;
        signal /= q * q;
    }
}

void IntensityCompensation::initData(bool&)
{
    // Sensor types from 12 up keep a zero reference; testData then refuses preparation if the
    // compensation is enabled.
    if (zeroAtFiveDecimals(referenceDistance_) && sensorType_ < 12)
        referenceDistance_ = DEFAULT_REFERENCE_DISTANCE;
    inverseReference_ = 1.0 / referenceDistance_;
    prepared_ = testData();
}

bool IntensityCompensation::testData() const
{
    // A reference distance that is zero (or negative) at five decimals would scale every
    // signal by an infinite or meaningless factor.
    if (enabled_ && std::round(referenceDistance_ * 100000.0) <= 0.0)
        return false;
    return CompensationBase::testData();
}

bool IntensityCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const IntensityCompensation&>(*other);
    return equalAtFiveDecimals(referenceDistance_, o.referenceDistance_) && CompensationBase::testEqual(other);
}

void IntensityCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field || !field->isKindOf(SensorFieldPhaseShift::Class()))
        return;
    const int32_t flags = field->getAttrValue<int32_t>(CALIB_FLAGS);
    // The old flags are read first and OR-ed, so the other bits survive: 6 becomes 7 when enabled.
    field->set<int32_t>(CALIB_FLAGS, flags | (enabled_ ? 1 : 0));
    field->set<double>(REFERENCE_DISTANCE, referenceDistance_);
}

Kr_1_1::SmartPtr<CompensationBase>
IntensityCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                       const Scan2DataDistCalib* calib) const
{
    // The copy takes its values from the field and the calibration, not from this object.
    return Kr_1_1::SmartPtr<CompensationBase>(new IntensityCompensation(field, calib));
}

void IntensityCompensation::updateCachedValues(const Scan2DataDistCalib* calib)
{
    if (calib) {
        const bool bit = (calib->getCalibFlags() & 1u) != 0;
        // testData checks the reference distance only while enabled, so a preparation made in the
        // other state does not count and must be repeated.
        if (bit != enabled_) {
            enabled_ = bit;
            prepared_ = false;
        }
    }
    CompensationBase::updateCachedValues(calib);
}

} // namespace Tz
