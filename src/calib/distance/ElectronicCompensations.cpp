/*
 * Corrects distances for two periodic errors. ElectronicCompensation1 treats the signal as a
 * vector and computes the phase shift and strength directly for each point, while
 * ElectronicCompensation2 tabulates a sum of two sines over one period and only looks up. Both
 * take their parameters from a sensor field, explicit values or keyword lines, and their
 * wavelength from the calibration through updateCachedValues. A changed wavelength clears the
 * prepared state. The second class must then pass initData again, because its table keys scale
 * with the period.
 */
#include "calib/distance/ElectronicCompensations.h"

#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"
#include "host/storage/DataFormat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ElectronicCompensation1, CompensationBase, "ElectronicCompensation1")
KELVO_COMPENSATION_CLASS_DEFINE(ElectronicCompensation2, CompensationBase, "ElectronicCompensation2")

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double ONE_BY_TWO_PI = 0.15915494309189535;

// Sensor field attributes: phase shift, time of flight.
struct Attrs {
    uint32_t ps, tof;
};
constexpr Attrs EC1_ANGLE{139, 90}, EC1_LENGTH{140, 91};
constexpr Attrs EC2_ANGLE2{152, 103}, EC2_LENGTH2{153, 104}, EC2_ANGLE1{154, 105}, EC2_LENGTH1{155, 106};

// Without a field the parameter is 0; a zero length in the first compensation means no shift.
double readAttr(const AttrContainer* field, uint32_t attr)
{
    return field ? field->getAttrValue<double>(attr) : 0.0;
}

// Writes "key value" lines at precision 8; 18 once the stream has failed after a value.
class ValueWriter {
public:
    // The old precision is kept for the destructor, so the caller's stream gets it back even when
    // writing stops early.
    explicit ValueWriter(std::ostream& os, ModelOutFormat& out) : os_(os), out_(out), old_(os.precision(8)) {}
    ~ValueWriter() { os_.precision(old_); }
    bool put(uint32_t token, double v)
    {
        out_.startValue(CompensationBase::keyTable.key(token));
        DataOutFormat<double>::put(os_, v);
        out_.endValue();
        return !os_.fail();
    }

private:
    std::ostream& os_;
    ModelOutFormat& out_;
    std::streamsize old_;
};

// One double into target, kept unchanged when the stream has none.
int readValue(std::istream& is, int format, double& target)
{
    // Reading into a local first means that a failed read cannot damage the parameter already
    // held.
    double v = 0.0;
    DataInFormat<double>::get(is, v, format);
    if (is.fail())
        return 18;
    target = v;
    return 0;
}

// Writes the value into the record's sensor field at the attribute of its kind.
void writeToSensorField(const Kr_1_1::SmartPtr<ScannerParam>& record,
                        std::initializer_list<std::pair<Attrs, double>> values)
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field)
        return;
    // The target field's type chooses the number of each pair: EC1_ANGLE goes to 139 in a phase
    // shift field and to 90 in a time of flight field. A field of neither type is left alone.
    const bool ps = field->isKindOf(SensorFieldPhaseShift::Class());
    const bool tof = field->isKindOf(SensorFieldTOF::Class());
    if (!ps && !tof)
        return;
    for (const auto& [attrs, v] : values)
        field->set<double>(ps ? attrs.ps : attrs.tof, v);
}

} // namespace

// --- ElectronicCompensation1 ------------------------------------------------------------------

ElectronicCompensation1::ElectronicCompensation1(double length, double angle, const Scan2DataDistCalib* calib,
                                                 int sensorType)
    : CompensationBase(ELECTRONIC_COMPENSATION_1, calib, sensorType, {}, {}), length_(length), angle_(angle)
{
}

// A null hw gives length, angle and sensor type 0 instead of being dereferenced.
ElectronicCompensation1::ElectronicCompensation1(Kr_1_1::SmartPtr<const ScannerHW> hw, const Scan2DataDistCalib* calib)
    : ElectronicCompensation1(hw ? hw->getDistCalibLength() : 0.0, hw ? hw->getDistCalibAngle() : 0.0, calib,
                              hw ? hw->getSensorType() : 0)
{
}

ElectronicCompensation1::ElectronicCompensation1(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field,
                                                 const Scan2DataDistCalib* calib)
    : CompensationBase(ELECTRONIC_COMPENSATION_1, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      length_(readAttr(field.get(), EC1_LENGTH.ps)), angle_(readAttr(field.get(), EC1_ANGLE.ps))
{
}

ElectronicCompensation1::ElectronicCompensation1(Kr_1_1::SmartPtr<const SensorFieldTOF> field,
                                                 const Scan2DataDistCalib* calib)
    : CompensationBase(ELECTRONIC_COMPENSATION_1, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      length_(readAttr(field.get(), EC1_LENGTH.tof)), angle_(readAttr(field.get(), EC1_ANGLE.tof))
{
}

ElectronicCompensation1::ElectronicCompensation1() : ElectronicCompensation1(0.0, 0.0, nullptr, 0) {}

void ElectronicCompensation1::apply(double& distance, double& signal, int, int, const double&) const
{
    if (!acts(signal))
        return;
    // The phase d / lambda * 2 pi - angle, taken modulo 2 pi before the multiplication: the
    // fractional part is exact, so the angle is more precise than the plain product and
    // small, which keeps sine and cosine on their short path.
    const double turns = distance / lambda_;
    // Example with lambda_ 1.2, angle_ 0, length_ 0.1, signal 1 and distance 3.3: 2.75 turns leave
    // 0.75, so phi is 3/2 pi, c is -0.1 and b is 1. delta becomes 0.0997 and the signal 1.005.
    const double phi = (turns - detail::wholePart(turns)) * TWO_PI - angle_;
    const double c = length_ * std::sin(phi);
    const double b = signal - length_ * std::cos(phi);
    const double delta = std::atan(-c / b);
    // b / cos(delta) with delta = atan(-c / b) is sqrt(b^2 + c^2): cos(delta) is positive,
    // so the quotient is negative, and the signal 0, exactly when b is not positive.
    signal = b > 0.0 ? std::sqrt(b * b + c * c) : 0.0;
    // With b = c = 0 the measured vector is the interfering one and the phase is undefined:
    // the distance stays.
    if (std::isnan(delta))
        return;
    // atan stays within a quarter turn, so the shift is at most lambda_ / 4. The example gives
    // 0.019, and the distance becomes 3.281, or 3.319 with calibVersion_ 3, where the sign is
    // reversed. revert has to branch on the same version.
    const double shift = delta * ONE_BY_TWO_PI * lambda_;
    distance = calibVersion_ == 3 ? distance + shift : distance - shift;
}

void ElectronicCompensation1::revert(double& distance, double& signal, int, int, const double&) const
{
    if (!acts(signal))
        return;
    // Here the interfering vector is added instead of subtracted, hence the plus in the divisor.
    // The phase comes from the corrected distance, not from the measured one that apply started
    // with.
    const double phi = std::fmod(distance / lambda_, 1.0) * TWO_PI - angle_;
    const double delta = std::atan(-(length_ * std::sin(phi)) / (length_ * std::cos(phi) + signal));
    // Projects both vectors onto the direction of their sum, which gives its length without a
    // square root. It needs the signal as passed in, so delta is computed before this overwrites
    // it. For a version other than 3, 3.281 and 1.005 return to 3.3 and 1.
    signal = length_ * std::cos(phi + delta) + signal * std::cos(delta);
    const double shift = delta * ONE_BY_TWO_PI * lambda_;
    distance = calibVersion_ == 3 ? distance - shift : distance + shift;
}

// Each call reads one value. apply and revert use the two members directly, so no table has to be
// rebuilt afterwards.
int ElectronicCompensation1::readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat&)
{
    if (keyword == keyTable.key(KEY_DIST_CALIB_ANGLE))
        return readValue(is, format, angle_);
    if (keyword == keyTable.key(KEY_DIST_CALIB_LENGTH))
        return readValue(is, format, length_);
    return 22;
}

int ElectronicCompensation1::writeData(std::ostream& os, int, ModelOutFormat& out, Kr_1_1::SmartPtr<WriteContextBase>) const
{
    ValueWriter w(os, out);
    // The first failed value ends the writing, so a length is not attempted after a failed angle.
    if (!w.put(KEY_DIST_CALIB_ANGLE, angle_) || !w.put(KEY_DIST_CALIB_LENGTH, length_))
        return 18;
    return 0;
}

bool ElectronicCompensation1::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ElectronicCompensation1&>(*other);
    // A difference of 0.000004 counts as equal and 0.000006 does not. The wavelength and version
    // are not compared here, as they belong to the calibration.
    return equalAtFiveDecimals(length_, o.length_) && equalAtFiveDecimals(angle_, o.angle_) &&
           CompensationBase::testEqual(other);
}

void ElectronicCompensation1::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    writeToSensorField(record, {{EC1_ANGLE, angle_}, {EC1_LENGTH, length_}});
}

Kr_1_1::SmartPtr<CompensationBase>
ElectronicCompensation1::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                         const Scan2DataDistCalib* calib) const
{
    // Length and angle come from the field, not from this object, so the field must already hold
    // them, as setToScannerParam writes them.
    return Kr_1_1::SmartPtr<CompensationBase>(new ElectronicCompensation1(field, calib));
}

Kr_1_1::SmartPtr<CompensationBase>
ElectronicCompensation1::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                         const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ElectronicCompensation1(field, calib));
}

void ElectronicCompensation1::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    // Without a calibration the wavelength and version keep their last values.
    if (!calib)
        return;
    // A wavelength change that vanishes at five decimals is ignored and does not cost the prepared
    // state.
    if (!equalAtFiveDecimals(lambda_, calib->getLambda())) {
        lambda_ = calib->getLambda();
        prepared_ = false;
    }
    if (calibVersion_ != calib->getCalibVersion()) {
        calibVersion_ = calib->getCalibVersion();
        prepared_ = false;
    }
}

bool ElectronicCompensation1::testData() const
{
    // apply and revert divide by the wavelength; the comparison also rejects NaN.
    return lambda_ > 0.0 && CompensationBase::testData();
}

// --- ElectronicCompensation2 ------------------------------------------------------------------

ElectronicCompensation2::ElectronicCompensation2(double length1, double length2, double step, double angle1,
                                                 double angle2, const Scan2DataDistCalib* calib, int sensorType)
    : CompensationBase(ELECTRONIC_COMPENSATION_2, calib, sensorType, {}, {}), length1_(length1), angle1_(angle1),
      length2_(length2), angle2_(angle2), step_(step)
{
}

ElectronicCompensation2::ElectronicCompensation2(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                 const Scan2DataDistCalib* calib)
    : CompensationBase(ELECTRONIC_COMPENSATION_2, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      length1_(readAttr(field.get(), EC2_LENGTH1.ps)), angle1_(readAttr(field.get(), EC2_ANGLE1.ps)),
      length2_(readAttr(field.get(), EC2_LENGTH2.ps)), angle2_(readAttr(field.get(), EC2_ANGLE2.ps))
{
}

ElectronicCompensation2::ElectronicCompensation2(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                 const Scan2DataDistCalib* calib)
    : CompensationBase(ELECTRONIC_COMPENSATION_2, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      length1_(readAttr(field.get(), EC2_LENGTH1.tof)), angle1_(readAttr(field.get(), EC2_ANGLE1.tof)),
      length2_(readAttr(field.get(), EC2_LENGTH2.tof)), angle2_(readAttr(field.get(), EC2_ANGLE2.tof))
{
}

ElectronicCompensation2::ElectronicCompensation2(const Kr_1_1::SmartPtr<const ElectronicCompensation2>& other,
                                                 const Scan2DataDistCalib* calib)
    : CompensationBase(ELECTRONIC_COMPENSATION_2, calib, other ? other->sensorType_ : 0, {}, {})
{
    // Only the parameters are taken over. The tables start empty and the copy needs its own
    // initData.
    if (other) {
        period_ = other->period_;
        length1_ = other->length1_;
        angle1_ = other->angle1_;
        length2_ = other->length2_;
        angle2_ = other->angle2_;
        step_ = other->step_;
    }
}

ElectronicCompensation2::ElectronicCompensation2() : ElectronicCompensation2(0.0, 0.0, DEFAULT_STEP, 0.0, 0.0, nullptr, 0)
{
}

void ElectronicCompensation2::apply(double& distance, double&, int, int, const double&) const
{
    // The lookup key is the position, but the correction is added to the whole distance, so the
    // full periods in it are kept.
    if (acts())
        distance += correctionLookup_(position(distance));
}

void ElectronicCompensation2::revert(double& distance, double&, int, int, const double&) const
{
    if (acts())
        distance += getCorrectionFromTable(position(distance), table2_, true);
}

// The four values feed only the tables, so a value read here takes effect at the next initData.
int ElectronicCompensation2::readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat&)
{
    if (keyword == keyTable.key(KEY_DIST_CONST_CALIB_ANGLE_1))
        return readValue(is, format, angle1_);
    if (keyword == keyTable.key(KEY_DIST_CONST_CALIB_LENGTH_1))
        return readValue(is, format, length1_);
    if (keyword == keyTable.key(KEY_DIST_CONST_CALIB_ANGLE_2))
        return readValue(is, format, angle2_);
    if (keyword == keyTable.key(KEY_DIST_CONST_CALIB_LENGTH_2))
        return readValue(is, format, length2_);
    return 22;
}

int ElectronicCompensation2::writeData(std::ostream& os, int, ModelOutFormat& out, Kr_1_1::SmartPtr<WriteContextBase>) const
{
    ValueWriter w(os, out);
    if (!w.put(KEY_DIST_CONST_CALIB_ANGLE_1, angle1_) || !w.put(KEY_DIST_CONST_CALIB_LENGTH_1, length1_) ||
        !w.put(KEY_DIST_CONST_CALIB_ANGLE_2, angle2_) || !w.put(KEY_DIST_CONST_CALIB_LENGTH_2, length2_))
        return 18;
    return 0;
}

bool ElectronicCompensation2::testData() const
{
    if (!CompensationBase::testData())
        return false;
    // Negligible parameters pass before period_ and step_ are looked at, since no table is built
    // for them.
    if (negligible())
        return true;
    // step_ is tested before it divides. The limit bounds the memory initData requests: a step of
    // 0.01 needs 628 entries, while a tiny one could ask for billions.
    return period_ > 0.0 && step_ > 0.0 && TWO_PI / step_ <= MAX_TABLE_ENTRIES;
}

void ElectronicCompensation2::initData(bool&)
{
    if (!testData()) {
        prepared_ = false;
        return;
    }
    // Counts as prepared although nothing is built; the empty-table flag records that there is no
    // correction to look up.
    if (negligible()) {
        prepared_ = true;
        emptyTable_ = true;
        return;
    }
    inversePeriod_ = 1.0 / period_;
    // The entries cover one period without repeating its end: with step 0.01 and period 1.2, n is
    // 628 and the last key is 6.27 * 1.2 / 2 pi, about 1.1975.
    const size_t n = static_cast<size_t>(std::round(TWO_PI / step_));
    table2_.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
        const double e = static_cast<double>(k) * step_;
        // The key is the phase e scaled to a distance. The angle1_ term swings once per period and
        // the angle2_ term twice.
        table2_[k] = {e * period_ / TWO_PI, length2_ * std::sin(2.0 * e - angle2_) + length1_ * std::sin(e - angle1_)};
    }
    table1_.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
        double x = table2_[k].x + table2_[k].y;
        // A measured position can leave the period and is brought back by one period. With period
        // 1.2, the entry (0, -0.003) is measured at -0.003 and stored as (1.197, 0.003). One step
        // is enough while the correction is smaller than the period.
        if (x < 0.0)
            x += period_;
        else if (x > period_)
            x -= period_;
        table1_[k] = {x, -table2_[k].y};
    }
    // Wrapped entries sit at the wrong end, and the lookup needs ascending keys.
    std::stable_sort(table1_.begin(), table1_.end(), sortCmp);
    // Gives the forward table a key at 0, repeating the value of its lowest entry, so it can hold
    // one entry more than table2_. The empty test matters because a step above 4 pi rounds n to 0.
    if (!table1_.empty() && table1_.front().x != 0.0)
        table1_.insert(table1_.begin(), {0.0, table1_.front().y});
    // The lookup is built last, from the sorted and extended table; building it earlier would miss
    // the entry at 0.
    correctionLookup_.build(table1_);
    prepared_ = true;
    emptyTable_ = false;
}

void ElectronicCompensation2::clearTables()
{
    // table2_ stays, but initData does not depend on it: it recomputes both tables from the
    // parameters.
    table1_.clear();
    correctionLookup_.clear();
    prepared_ = false;
}

bool ElectronicCompensation2::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ElectronicCompensation2&>(*other);
    // step_ counts as well, because it sets how finely the curve is sampled. The period is left
    // out, as it comes from the calibration.
    return equalAtFiveDecimals(angle1_, o.angle1_) && equalAtFiveDecimals(length1_, o.length1_) &&
           equalAtFiveDecimals(angle2_, o.angle2_) && equalAtFiveDecimals(length2_, o.length2_) &&
           equalAtFiveDecimals(step_, o.step_) && CompensationBase::testEqual(other);
}

void ElectronicCompensation2::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    // The period is not written; a duplicate gets it from its calibration through
    // updateCachedValues.
    writeToSensorField(record,
                       {{EC2_ANGLE2, angle2_}, {EC2_LENGTH2, length2_}, {EC2_ANGLE1, angle1_}, {EC2_LENGTH1, length1_}});
}

Kr_1_1::SmartPtr<CompensationBase>
ElectronicCompensation2::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                         const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ElectronicCompensation2(field, calib));
}

Kr_1_1::SmartPtr<CompensationBase>
ElectronicCompensation2::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                         const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ElectronicCompensation2(field, calib));
}

void ElectronicCompensation2::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    // Both tables have keys in units of the period, so after a change they would be read at wrong
    // positions until initData rebuilds them. A null calibration keeps the period.
    if (calib && !equalAtFiveDecimals(period_, calib->getLambda())) {
        period_ = calib->getLambda();
        prepared_ = false;
    }
}

} // namespace Tz
