/*
 * Converts scan points between raw scanner units, metres and corrected distance and reflectance,
 * and carries the constants for this to and from the scanner parameter record. adjustParamTo or
 * copyParamFrom fills the values and the compensation map. prepareForCalibration then derives the
 * three factors and the list of acting compensations under a mutex, and the const conversions read
 * that shared state without locking. Until it has run, the factors are zero and the signal model
 * yields 0. Forward conversions walk the compensations in ascending kind order, reverse ones in
 * descending order. endOfCalibration drops the derived tables, after which a new preparation is
 * needed.
 */
#include "calib/distance/Scan2DataDistCalib.h"

#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/ScanHalfDisplCompensation.h"
#include "core/LibraryModule.h"
#include "host/base/Exceptions.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "core/StoragePrecision.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tz {

// The class record is a function-local static, so it is built on the first call, once even with
// several threads, and after the base class record that its constructor takes as an argument.
const Kr_1_1::TzClass* Scan2DataDistCalib::Class()
{
    static const ClassCreator record("Scan2DataDistCalib", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* Scan2DataDistCalib::getClassType() const { return Class(); }

namespace {

constexpr const char* SOURCE = "Scan2DataDistCalib";

// Where the values live: phase-shift field, time-of-flight field, record without fields.
struct Places {
    uint32_t ps, tof, noFields;
};
constexpr Places DIST_OFFSET{138, 89, 46};
constexpr Places DIST_FACTOR{16, 16, 47};
// The zero in the third column is not used as an index: for a record without fields, this class
// exchanges the distance offset and factor and nothing else.
constexpr Places ADDTL_AMPL_OFFSET{141, 92, 0};
constexpr Places ADDTL_AMPL_FACTOR{142, 93, 0};
constexpr uint32_t CALIB_FLAGS = 176;
constexpr uint32_t CALIB_VERSION = 82;
// ampMin, ampMax, ampAtRefSignal, refSignal, ampPerDb, lambda.
constexpr uint32_t HW_CONSTANTS_PS = 143;
// Both bases start a run of six consecutive attributes in the order given above, so lambda sits at
// 143 + 5 = 148 or 94 + 5 = 99.
constexpr uint32_t HW_CONSTANTS_TOF = 94;

constexpr double MAX_REAL_REFLECTANCE = 65535.0;
// The highest 11-bit value, 2^11 - 1. It is fixed here and does not follow HWTypeConst::greyBits,
// so a different bit count needs a change in both places.
constexpr double MAX_BASIC_GREY = 2047.0;

void reportException()
{
    // Without a root object the exception is dropped silently; the callers go on either way.
    if (Kr_1_1::SmartPtr<RootObject> root = Models::theRoot())
        root->addException(Exception{247, Kr_1_1::String(L""), Kr_1_1::String(L"")}, false);
}

// The value of a double attribute that holds one.
bool valueOf(const AttrContainer& c, uint32_t index, double& out)
{
    // A missing attribute and one without a value are treated alike: the result is false and out
    // keeps what it held, which lets takeIfSet preserve defaults.
    const Attr<double>* a = c.getAttr<double>(index);
    if (!a || !a->hasValue())
        return false;
    out = a->getValue();
    return true;
}

void takeIfSet(const AttrContainer& c, uint32_t index, double& target)
{
    double v;
    if (valueOf(c, index, v))
        target = v;
}

// f0, f1, f2 of the reflectance model.
struct Factors {
    double f0, f1, f2;
};

Factors factorsOf(const Scan2DataDistCalib::HWTypeConst& c, double amplOffset, double amplFactor)
{
    // With the initial constants, offset 0 and factor 1: steps = 2048, range = 2.5, f0 = 1 / 0.1 =
    // 10, f1 = 1.75 * 2048 / 2.5 = 1433.6 and f2 = 2048 * 0.02 * 20 / (2.5 * ln 10), about 142.3.
    // The reference signal 0.1 thus gives grey 1433.6, and a signal ten times stronger adds
    // 327.68.
    const double steps = std::ldexp(1.0, c.greyBits);
    const double range = c.ampMax - c.ampMin;
    // The 20 / ln 10 in f2 turns a natural logarithm into decibels, so that signalToGrey can call
    // std::log directly. Nothing is checked here; a zero range or refSignal shows up as a
    // non-finite factor, which computeFactors tests for.
    return {1.0 / c.refSignal, ((c.ampAtRefSignal - amplOffset) * amplFactor - c.ampMin) * steps / range,
            steps * c.ampPerDb * (amplFactor * 20.0) / (range * std::numbers::ln10)};
}

} // namespace

Scan2DataDistCalib::Scan2DataDistCalib()
{
    using C = CompensationBase;
    CompensationMap map;
    // The order of these calls does not matter, because the map sorts by the order number each
    // object reports. Two objects with the same number would leave just the later one. Passing
    // this is possible here since the members are already initialised when the constructor body
    // runs.
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new ElectronicCompensation1(0.0, 0.0, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new ElectronicCompensation2(0.0, 0.0, 0.0, 0.0, 0.0, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new ApdArtifactsCompensation(0, this)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new ReflBasedDistCompensation(true, {}, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new DistBasedDistCompensation(C::Table{}, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new ReflBasedPhase1DistCompensation(false, true, {}, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(
                                new ScanHalfDisplCompensation({}, {}, {}, {}, {}, {}, {}, false, false, true, this, 0)));
    insertCompensation(map, Kr_1_1::SmartPtr<C>(new IntensityCompensation(this, 0)));
    setCompensations(std::move(map));
}

Scan2DataDistCalib::~Scan2DataDistCalib() = default;

void Scan2DataDistCalib::insertCompensation(CompensationMap& map, Kr_1_1::SmartPtr<CompensationBase> comp)
{
    // A null pointer is skipped, so if duplicating a compensation yields nothing, its kind is
    // absent from the new map.
    if (comp)
        map[comp->getOrderNumber()] = std::move(comp);
}

void Scan2DataDistCalib::setCompensations(CompensationMap map)
{
    // The map owns the compensations, while ordered_ and acting_ hold plain pointers into it. Both
    // lists must therefore be rebuilt whenever the map is replaced, and from compensations_, since
    // the parameter has been moved from. The map iterates by ascending kind, which fixes the order
    // of application.
    compensations_ = std::move(map);
    ordered_.clear();
    for (const auto& [kind, comp] : compensations_)
        ordered_.push_back(comp.get());
    // Until a preparation has found out which compensations are empty, all of them count as
    // acting.
    acting_.assign(ordered_.begin(), ordered_.end());
}

// --- Exchange with the scanner parameter record ----------------------------------------------

void Scan2DataDistCalib::readHardwareConstants(const SensorField& field, bool phaseShift)
{
    const uint32_t first = phaseShift ? HW_CONSTANTS_PS : HW_CONSTANTS_TOF;
    // Only values the record holds: an unset constant reads 0, which would zero every
    // reflectance (refSignal) or make the distances NaN (lambda).
    takeIfSet(field, first + 0, hw_.ampMin);
    takeIfSet(field, first + 1, hw_.ampMax);
    takeIfSet(field, first + 2, hw_.ampAtRefSignal);
    takeIfSet(field, first + 3, hw_.refSignal);
    takeIfSet(field, first + 4, hw_.ampPerDb);
    takeIfSet(field, first + 5, hw_.lambda);
}

int Scan2DataDistCalib::adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam> record)
{
    if (!record)
        return 27;
    // Stays in force for time-of-flight fields and for records without fields; the phase-shift
    // branch replaces it with the stored version.
    calibVersion_ = 4;
    if (record->isUseOfFields()) {
        if (Kr_1_1::SmartPtr<SensorFieldPhaseShift> ps = record->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD)) {
            distOffset_ = ps->getAttrValue<double>(DIST_OFFSET.ps);
            // The factors are taken only if set. An unset distance factor read as 0 would map
            // every raw distance onto the offset and make convertBasic2Raw divide by zero. An
            // offset needs no such care, as 0 is neutral for it.
            takeIfSet(*ps, DIST_FACTOR.ps, distFactor_);
            addtlAmplOffset_ = ps->getAttrValue<double>(ADDTL_AMPL_OFFSET.ps);
            takeIfSet(*ps, ADDTL_AMPL_FACTOR.ps, addtlAmplFactor_);
            // Only the low eight bits survive: a stored 256 becomes 0.
            calibFlags_ = static_cast<uint8_t>(ps->getAttrValue<int32_t>(CALIB_FLAGS));
            calibVersion_ = ps->getAttrValue<int32_t>(CALIB_VERSION);
            const Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field(ps.get());
            // The duplicates go into a separate map because the loop is still iterating over
            // compensations_, whose objects serve as the templates. setCompensations then swaps
            // the set and refreshes the pointer lists.
            CompensationMap map;
            for (const auto& [kind, comp] : compensations_)
                insertCompensation(map, comp->createDuplicate(field, this));
            setCompensations(std::move(map));
            readHardwareConstants(*ps, true);
        } else if (Kr_1_1::SmartPtr<SensorFieldTOF> tof = record->getField<SensorFieldTOF>(ScannerParam::SENSOR_FIELD)) {
            distOffset_ = tof->getAttrValue<double>(DIST_OFFSET.tof);
            takeIfSet(*tof, DIST_FACTOR.tof, distFactor_);
            addtlAmplOffset_ = tof->getAttrValue<double>(ADDTL_AMPL_OFFSET.tof);
            takeIfSet(*tof, ADDTL_AMPL_FACTOR.tof, addtlAmplFactor_);
            const Kr_1_1::SmartPtr<const SensorFieldTOF> field(tof.get());
            CompensationMap map;
            for (const auto& [kind, comp] : compensations_)
                insertCompensation(map, comp->createDuplicate(field, this));
            setCompensations(std::move(map));
            readHardwareConstants(*tof, false);
        }
    } else {
        distOffset_ = record->getAttrValue<double>(DIST_OFFSET.noFields);
        takeIfSet(*record, DIST_FACTOR.noFields, distFactor_);
    }
    // The duplicates were created before readHardwareConstants filled hw_, so whatever they cache
    // from this calibration is refreshed once all values are in place.
    updateCompensations();
    return 0;
}

void Scan2DataDistCalib::copyParamTo(Kr_1_1::SmartPtr<ScannerParam> record) const
{
    if (!record)
        return;
    // A record without fields receives two values; amplitude correction, flags, version and
    // compensations are not written to it here.
    if (!record->isUseOfFields()) {
        record->set<double>(DIST_OFFSET.noFields, distOffset_);
        record->set<double>(DIST_FACTOR.noFields, distFactor_);
        return;
    }
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field)
        return;
    // The compensations are written only after the field has proved to be one of the two known
    // kinds. Flags and version go to phase-shift fields alone, matching what adjustParamTo reads
    // back.
    if (field->isKindOf(SensorFieldPhaseShift::Class())) {
        field->set<double>(DIST_OFFSET.ps, distOffset_);
        field->set<double>(DIST_FACTOR.ps, distFactor_);
        field->set<double>(ADDTL_AMPL_OFFSET.ps, addtlAmplOffset_);
        field->set<double>(ADDTL_AMPL_FACTOR.ps, addtlAmplFactor_);
        field->set<int32_t>(CALIB_FLAGS, calibFlags_);
        field->set<int32_t>(CALIB_VERSION, calibVersion_);
    } else if (field->isKindOf(SensorFieldTOF::Class())) {
        field->set<double>(DIST_OFFSET.tof, distOffset_);
        field->set<double>(DIST_FACTOR.tof, distFactor_);
        field->set<double>(ADDTL_AMPL_OFFSET.tof, addtlAmplOffset_);
        field->set<double>(ADDTL_AMPL_FACTOR.tof, addtlAmplFactor_);
    } else {
        return;
    }
    for (CompensationBase* comp : ordered_)
        comp->setToScannerParam(record);
}

void Scan2DataDistCalib::copyParamFrom(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& other)
{
    if (!other)
        return;
    fileName_ = other->fileName_;
    calibVersion_ = other->calibVersion_;
    calibFlags_ = other->calibFlags_;
    distOffset_ = other->distOffset_;
    distFactor_ = other->distFactor_;
    addtlAmplOffset_ = other->addtlAmplOffset_;
    addtlAmplFactor_ = other->addtlAmplFactor_;
    hw_ = other->hw_;
    // The compensations are duplicated with this object as their calibration rather than shared,
    // so preparing or clearing one calibration leaves the tables of the other alone. The angular
    // calibration is not taken over.
    CompensationMap map;
    for (const auto& [kind, comp] : other->compensations_)
        insertCompensation(map, comp->duplicate(this));
    setCompensations(std::move(map));
}

// --- Conversions -----------------------------------------------------------------------------

void Scan2DataDistCalib::convertRaw2Basic(DistRefl& p, double) const { p.first = distFactor_ * 0.001 * p.first + distOffset_; }

void Scan2DataDistCalib::convertBasic2Raw(DistRefl& p, double) const
{
    // Inverse of convertRaw2Basic; distFactor_ must not be 0. With factor 1 and offset 0.5, raw
    // 12345 becomes 12.845 m, and (12.845 - 0.5) * 1000 gives 12345 again.
    p.first = (p.first - distOffset_) * (1000.0 / distFactor_);
}

double Scan2DataDistCalib::signalToGrey(double s) const
{
    // The negated comparison also catches NaN, which s <= 0.0 would let through to the logarithm.
    if (!(s > 0.0))
        return 0.0;
    const double g = factors_[2] * std::log(factors_[0] * s) + factors_[1];
    return g > 0.0 ? g : 0.0;
}

void Scan2DataDistCalib::convertBasic2Real(DistRefl& p, int row, int column, double extra) const
{
    // With compensations off the point stays exactly as it came in: no rounding, no clamping, and
    // the second value remains a basic grey value.
    if (compensationsOff_)
        return;
    double s = greyToSignal(p.second);
    double d = p.first;
    // A distance of 0 or NaN leaves the whole pair untouched, so the grey value of such a point is
    // not converted to a reflectance either.
    if (d == 0.0 || std::isnan(d))
        return;
    // Each compensation may change both d and s, and the next one sees the changed values, so the
    // order is part of the result.
    for (const CompensationBase* comp : acting_)
        comp->apply(d, s, row, column, extra);
    p.first = roundToStoragePrecision(d);
    p.second = std::min(signalToGrey(s), MAX_REAL_REFLECTANCE);
}

void Scan2DataDistCalib::convertReal2Basic(DistRefl& p, int row, int column, double extra) const
{
    if (compensationsOff_)
        return;
    double s = greyToSignal(p.second);
    double d = p.first;
    if (d == 0.0 || std::isnan(d))
        return;
    // The steps are undone last to first. Going forward would revert a compensation on values that
    // later ones have already altered.
    for (auto it = acting_.rbegin(); it != acting_.rend(); ++it)
        (*it)->revert(d, s, row, column, extra);
    p.first = d;
    p.second = std::min(signalToGrey(s), MAX_BASIC_GREY);
}

void Scan2DataDistCalib::convertRaw2Real(DistRefl& p, int row, int column, double extra) const
{
    // Offset and factor are applied even when the compensations are switched off, so the distance
    // still ends up in metres.
    convertRaw2Basic(p, 0.0);
    convertBasic2Real(p, row, column, extra);
}

void Scan2DataDistCalib::convertReal2Raw(DistRefl& p, int row, int column, double extra) const
{
    convertReal2Basic(p, row, column, extra);
    convertBasic2Raw(p, 0.0);
}

namespace {

template <class Convert>
void viaDoublePair(std::pair<double, int>& p, Convert convert)
{
    // The grey value travels as a double through the conversion and is rounded once at the end,
    // halves away from zero: 812.5 becomes 813. Truncating instead would pull values down.
    std::pair<double, double> q(p.first, p.second);
    convert(q);
    p.first = q.first;
    p.second = static_cast<int>(std::lround(q.second));
}

} // namespace

void Scan2DataDistCalib::convertBasic2Real(DistGrey& p, int row, int column, double extra) const
{
    // The lambda's parameter is a DistRefl, which selects the double overload; with a DistGrey
    // this function would call itself.
    viaDoublePair(p, [&](DistRefl& q) { convertBasic2Real(q, row, column, extra); });
}

void Scan2DataDistCalib::convertReal2Basic(DistGrey& p, int row, int column, double extra) const
{
    viaDoublePair(p, [&](DistRefl& q) { convertReal2Basic(q, row, column, extra); });
}

void Scan2DataDistCalib::convertRaw2Real(DistGrey& p, int row, int column, double extra) const
{
    viaDoublePair(p, [&](DistRefl& q) { convertRaw2Real(q, row, column, extra); });
}

void Scan2DataDistCalib::convertReal2Raw(DistGrey& p, int row, int column, double extra) const
{
    viaDoublePair(p, [&](DistRefl& q) { convertReal2Raw(q, row, column, extra); });
}

double Scan2DataDistCalib::pmOutputSignal2refl(double signal) const { return signalToGrey(signal); }

double Scan2DataDistCalib::refl2PMOutputSignal(double grey) const { return greyToSignal(grey); }

// --- Preparation -----------------------------------------------------------------------------

bool Scan2DataDistCalib::computeFactors() const
{
    Factors f = factorsOf(hw_, addtlAmplOffset_, addtlAmplFactor_);
    // The inverse factors taken below need f0 and f2 to be finite and non-zero. A NaN constant is
    // refused too, because it fails either an ordered comparison or isfinite.
    const bool valid = hw_.refSignal > 0.0 && hw_.ampMax > hw_.ampMin && hw_.ampPerDb * addtlAmplFactor_ != 0.0 &&
                       std::isfinite(f.f0) && std::isfinite(f.f1) && std::isfinite(f.f2) && f.f2 != 0.0;
    if (!valid) {
        Models::appendLogMsgExt("Invalid hardware constants of the distance calibration.", host::log::Error, SOURCE,
                                __LINE__, "Tz::Scan2DataDistCalib::prepareForCalibration");
        reportException();
        // Refused constants are replaced for the factors alone: the initial constants with offset
        // 0 and factor 1 are used. hw_ keeps the refused values, so getLambda and getHWTypeConst
        // still return them.
        f = factorsOf(HWTypeConst{}, 0.0, 1.0);
    }
    factors_ = {f.f0, f.f1, f.f2};
    inverseF0_ = 1.0 / f.f0;
    inverseF2_ = 1.0 / f.f2;
    return valid;
}

void Scan2DataDistCalib::readCompensationsOff() const
{
    Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings();
    // Without application settings the switch keeps its previous value, whereas settings that lack
    // the container turn it to false.
    if (!settings)
        return;
    const AttrContainer* field = settings->getContainer(2);
    compensationsOff_ = field ? field->getAttrValue<bool>(2) : false;
}

bool Scan2DataDistCalib::prepareForCalibration(bool excludeReflDistPhase1) const
{
    if (excludeReflDistPhase1_.load(std::memory_order_acquire) == excludeReflDistPhase1 &&
        prepared_.load(std::memory_order_acquire))
        return prepareResult_.load(std::memory_order_relaxed);

    std::lock_guard<std::mutex> lock(preparationMutex_);
    if (excludeReflDistPhase1_.load(std::memory_order_relaxed) != excludeReflDistPhase1) {
        excludeReflDistPhase1_.store(excludeReflDistPhase1, std::memory_order_release);
        prepared_.store(false, std::memory_order_release);
    }
    // Another thread may have finished the same preparation while this one waited for the mutex.
    if (prepared_.load(std::memory_order_relaxed))
        return prepareResult_.load(std::memory_order_relaxed);

    bool ok = computeFactors();
    dataChanged_ = false;
    // Exclusion flag and factors are already set, so a compensation can read them through this. A
    // failed testData is only logged; the result turns false when a compensation is still
    // unprepared after initData.
    for (const auto& [kind, comp] : compensations_) {
        comp->updateCachedValues(this);
        if (!comp->testData())
            Models::appendLogMsgExt(Kr_1_1::String(L"Compensation data inconsistent. Compensation order number: ") +
                                        Kr_1_1::String::number(static_cast<int>(kind)),
                                    host::log::Error, SOURCE, __LINE__, "Tz::Scan2DataDistCalib::prepareForCalibration");
        bool changed = false;
        comp->initData(changed);
        if (changed)
            dataChanged_ = true;
        if (!comp->getPreparedState()) {
            reportException();
            ok = false;
        }
    }
    readCompensationsOff();
    acting_.clear();
    // A compensation is left out only if it is both prepared and empty. One that failed to prepare
    // stays in the list even when its table is empty.
    for (const CompensationBase* comp : ordered_)
        if (!(comp->getPreparedState() && comp->isEmptyTable()))
            acting_.push_back(comp);
    prepareResult_.store(ok, std::memory_order_relaxed);
    // Stored last with release order, so a thread that reads true with acquire order also sees the
    // factors, the list and the result written before. It is set after a failure as well: later
    // calls with the same flag return the stored false instead of repeating the work and its log
    // entries.
    prepared_.store(true, std::memory_order_release);
    return ok;
}

bool Scan2DataDistCalib::endOfCalibration() const
{
    std::lock_guard<std::mutex> lock(preparationMutex_);
    for (const auto& [kind, comp] : compensations_)
        comp->clearTables();
    // The selection of acting compensations rested on the tables just cleared, so the full list is
    // put back.
    acting_.assign(ordered_.begin(), ordered_.end());
    prepared_.store(false, std::memory_order_release);
    excludeReflDistPhase1_.store(false, std::memory_order_release);
    dataChanged_ = false;
    return true;
}

// --- Compensations ---------------------------------------------------------------------------

Kr_1_1::SmartPtr<CompensationBase> Scan2DataDistCalib::getCompensation(CompensationBase::Compensations kind) const
{
    const auto it = compensations_.find(kind);
    return it == compensations_.end() ? Kr_1_1::SmartPtr<CompensationBase>() : it->second;
}

void Scan2DataDistCalib::setCompensation(const Kr_1_1::SmartPtr<CompensationBase>& compensation)
{
    if (!compensation)
        return;
    // Replacing an entry can destroy the old object, so the change goes through a copy of the map
    // and setCompensations, which renews the plain pointers as well.
    CompensationMap map = compensations_;
    map[compensation->getOrderNumber()] = compensation;
    setCompensations(std::move(map));
}

void Scan2DataDistCalib::updateCompensations()
{
    for (CompensationBase* comp : ordered_)
        comp->updateCachedValues(this);
}

double Scan2DataDistCalib::getRemainingDeltaDist(double distance, unsigned short) const
{
    const Kr_1_1::SmartPtr<CompensationBase> comp = getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    // The map key comes from the object's own order number and does not prove its class, hence the
    // type check before the static_cast.
    if (comp && comp->isKindOf(DistBasedDistCompensation::Class()))
        return CompensationBase::getCorrectionFromTable(
            distance, static_cast<const DistBasedDistCompensation&>(*comp).getDeltaDistTable(), true);
    Models::appendLogMsgExt("No distance compensation found.", host::log::Error, SOURCE, __LINE__,
                            "Tz::Scan2DataDistCalib::getRemainingDeltaDist");
    return 0.0;
}

int Scan2DataDistCalib::getReflWithRevertedSignalLossCompensation(double distance, int refl) const
{
    if (compensationsOff_)
        return refl;
    double s = greyToSignal(refl);
    // The last entry of the full list is reverted, even if preparation dropped it from acting_.
    // Row, column and extra are passed as 0, and the change to the local distance is discarded.
    if (!ordered_.empty()) {
        double d = distance;
        ordered_.back()->revert(d, s, 0, 0, 0.0);
    }
    // The integer part, with a margin for the rounding of the exp/log round trip: without it
    // about one grey value in fifty that no compensation touched would come back one lower.
    return static_cast<int>(std::min(signalToGrey(s) + 1e-7, MAX_BASIC_GREY));
}

bool Scan2DataDistCalib::isInfoChangedAgainst(const Kr_1_1::SmartPtr<const ScannerHW>& hw) const
{
    return !(hw && hw->getCalibVersion() == calibVersion_);
}

bool Scan2DataDistCalib::isEqualTo(const Scan2DataDistCalib& other) const
{
    // Versions 4 and 5 count as the same, in either order; any other pair must be identical, so 3
    // and 4 differ.
    const auto versionsMatch = [](int a, int b) { return a == b || (std::min(a, b) == 4 && std::max(a, b) == 5); };
    if (!versionsMatch(calibVersion_, other.calibVersion_) || calibFlags_ != other.calibFlags_)
        return false;
    using C = CompensationBase;
    if (!C::equalAtFiveDecimals(distOffset_, other.distOffset_) ||
        !C::equalAtFiveDecimals(distFactor_, other.distFactor_) ||
        !C::equalAtFiveDecimals(addtlAmplOffset_, other.addtlAmplOffset_) ||
        !C::equalAtFiveDecimals(addtlAmplFactor_, other.addtlAmplFactor_))
        return false;
    // Each kind held here must exist in other and pass testEqual. Hardware constants, file name
    // and angular calibration take no part in the comparison.
    for (const auto& [kind, comp] : compensations_) {
        const auto it = other.compensations_.find(kind);
        if (it == other.compensations_.end() || !it->second ||
            !comp->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(it->second.get())))
            return false;
    }
    return true;
}

void Scan2DataDistCalib::setAngularCalib(const Kr_1_1::SmartPtr<const Scan2DataCalib>& calib) { angularCalib_ = calib; }

} // namespace Tz
