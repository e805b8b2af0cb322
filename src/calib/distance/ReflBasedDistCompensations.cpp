/*
 * Corrects a distance by a value looked up in a table over the detector signal or the reflectance
 * derived from it. Constructors copy the table and flags from a sensor field or from arguments;
 * initData turns the table into the lookup and, for the phase 1 class, computes one reference term
 * per column. apply and revert only read these results and leave the distance alone while
 * prepared_ is false. Reading a new table or taking over calibration values clears prepared_, so
 * initData has to run again before points are converted. setToScannerParam writes the same
 * attributes back that the field constructors read.
 */
#include "calib/distance/ReflBasedDistCompensations.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"

#include <cmath>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ReflBasedDistCompensation, CompensationBase, "ReflBasedDistCompensation")
KELVO_COMPENSATION_CLASS_DEFINE(ReflBasedPhase1DistCompensation, CompensationBase, "ReflBasedPhase1DistCompensation")

namespace {

// Phase shift and time of flight fields keep the same pair, table and flag, under different
// numbers. Constructors and setToScannerParam share these constants, so a changed number affects
// both directions.
constexpr uint32_t PS_TABLE = 151, PS_USE_REFL = 150, TOF_TABLE = 102, TOF_USE_REFL = 101;
constexpr uint32_t PHASE1_SELECTION = 110, PHASE1_USE_REFL = 186, PHASE1_TABLE = 187, PHASE1_TABLE_ALT = 196,
                   PHASE1_ACTIVE = 203;

// Called from the constructors' initialiser lists, where the field may be null; that gives an
// empty table.
CompensationBase::Table tableOf(const SensorField* field, uint32_t attr)
{
    return field ? field->getAttrValue<CompensationBase::Table>(attr) : CompensationBase::Table{};
}

// A null field gives false here, whereas the default constructors pass true for useReflectance.
bool flagOf(const SensorField* field, uint32_t attr) { return field && field->getAttrValue<bool>(attr); }

// Equal entry by entry; two NaNs count as equal.
bool tablesEqual(const CompensationBase::Table& a, const CompensationBase::Table& b)
{
    // NaN differs from itself, so without the second test a table containing NaN would not equal
    // its own copy.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    // Equal sizes also keep the index into b within range in the loop below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i].x, b[i].x) || !same(a[i].y, b[i].y))
            return false;
    return true;
}

// Looks at the corrections (y) only, not at the positions (x). An empty table counts as all zero.
bool allZero(const CompensationBase::Table& t)
{
    for (const auto& e : t)
        if (!CompensationBase::equalAtFiveDecimals(e.y, 0.0))
            return false;
    return true;
}

} // namespace

// --- ReflBasedDistCompensation ---------------------------------------------------------------

ReflBasedDistCompensation::ReflBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                     const Scan2DataDistCalib* calib)
    : CompensationBase(REFL_BASED_DIST_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()),
                       tableOf(field.get(), PS_TABLE), {}),
      useReflectance_(flagOf(field.get(), PS_USE_REFL))
{
}

ReflBasedDistCompensation::ReflBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                     const Scan2DataDistCalib* calib)
    : CompensationBase(REFL_BASED_DIST_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()),
                       tableOf(field.get(), TOF_TABLE), {}),
      useReflectance_(flagOf(field.get(), TOF_USE_REFL))
{
}

ReflBasedDistCompensation::ReflBasedDistCompensation(bool useReflectance, const Table& table,
                                                     const Scan2DataDistCalib* calib, int sensorType)
    : CompensationBase(REFL_BASED_DIST_COMPENSATION, calib, sensorType, table, {}), useReflectance_(useReflectance)
{
}

ReflBasedDistCompensation::ReflBasedDistCompensation() : ReflBasedDistCompensation(true, {}, nullptr, 0) {}

void ReflBasedDistCompensation::apply(double& distance, double& signal, int, int, const double&) const
{
    // The correction depends on the signal, not on the distance, so revert undoes this exactly
    // apart from rounding. With a correction of 0.002, 10.000 becomes 9.998 and revert gives
    // 10.000 again, provided it gets the same signal.
    if (prepared_ && active_)
        distance -= correction(signal);
}

void ReflBasedDistCompensation::revert(double& distance, double& signal, int, int, const double&) const
{
    if (prepared_ && active_)
        distance += correction(signal);
}

int ReflBasedDistCompensation::readData(const Kr_1_1::String& keyword, std::istream& is, int format,
                                        ModelInFormat& in)
{
    // Another block's keyword is turned down before anything is taken from the stream.
    if (keyword != keyTable.key(KEY_REFL_DELTA_DIST_DATA))
        return 22;
    // A failed read keeps the old table, so the lookup still matches it and prepared_ may stay as
    // it is. After a successful read no correction is made until initData has run.
    const int result = readTableBlock(is, format, in, KEY_REFL_DELTA_DIST_DATA, MAX_TABLE_ENTRIES,
                                      "Tz::ReflBasedDistCompensation::readData", table1_);
    // The prepared lookup belongs to the previous table.
    if (result == 0)
        prepared_ = false;
    return result;
}

int ReflBasedDistCompensation::writeData(std::ostream& os, int, ModelOutFormat& out,
                                         Kr_1_1::SmartPtr<WriteContextBase> ctx) const
{
    return writeTableBlock(os, out, KEY_REFL_DELTA_DIST_DATA, table1_, ctx.get());
}

void ReflBasedDistCompensation::initData(bool& changed)
{
    // The base call goes first because the next test uses prepared_ as that call leaves it.
    CompensationBase::initData(changed);
    if (prepared_ && allZero(table1_) && allZero(table2_))
        active_ = false;
    lookup_.build(table1_);
    // Set after active_ is settled, so a table that has entries but only zero corrections is
    // reported as empty too.
    emptyTable_ = !active_ || table1_.empty();
}

bool ReflBasedDistCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    // The cast relies on the null and class tests above.
    const auto& o = static_cast<const ReflBasedDistCompensation&>(*other);
    return tablesEqual(table1_, o.table1_) && CompensationBase::testEqual(other);
}

void ReflBasedDistCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    // Lives until the function returns and so spans the container access and the set calls.
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field)
        return;
    // The class of the record's field picks the attribute numbers, not the kind of field this
    // object was built from. A field of neither class is left untouched.
    if (field->isKindOf(SensorFieldPhaseShift::Class())) {
        field->set<Table>(PS_TABLE, table1_);
        field->set<bool>(PS_USE_REFL, useReflectance_);
    } else if (field->isKindOf(SensorFieldTOF::Class())) {
        field->set<Table>(TOF_TABLE, table1_);
        field->set<bool>(TOF_USE_REFL, useReflectance_);
    }
}

// Takes nothing from this object: table and flag come from the given field, and the copy starts
// with active_ true.
Kr_1_1::SmartPtr<CompensationBase>
ReflBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ReflBasedDistCompensation(field, calib));
}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ReflBasedDistCompensation(field, calib));
}

// --- ReflBasedPhase1DistCompensation ---------------------------------------------------------

ReflBasedPhase1DistCompensation::ReflBasedPhase1DistCompensation(
    const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field, const Scan2DataDistCalib* calib)
    : CompensationBase(REFL_BASED_PHASE1_DIST_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()),
                       tableOf(field.get(), PHASE1_ACTIVE), {}),
      excluded_(true), useReflectance_(flagOf(field.get(), PHASE1_USE_REFL)),
      selection_(flagOf(field.get(), PHASE1_SELECTION)), table196_(tableOf(field.get(), PHASE1_TABLE_ALT)),
      table187_(tableOf(field.get(), PHASE1_TABLE))
{
    // Copies rather than moves, since table187_ is still written back on its own by
    // setToScannerParam. If both tables are empty, the active one stays empty.
    if (table1_.empty())
        table1_ = table187_;
}

// Fills only the active table; the two stored tables stay empty and selection_ stays false.
ReflBasedPhase1DistCompensation::ReflBasedPhase1DistCompensation(bool excluded, bool useReflectance,
                                                                 const Table& table, const Scan2DataDistCalib* calib,
                                                                 int sensorType)
    : CompensationBase(REFL_BASED_PHASE1_DIST_COMPENSATION, calib, sensorType, table, {}), excluded_(excluded),
      useReflectance_(useReflectance)
{
}

ReflBasedPhase1DistCompensation::ReflBasedPhase1DistCompensation()
    : ReflBasedPhase1DistCompensation(false, true, {}, nullptr, 0)
{
}

double ReflBasedPhase1DistCompensation::referenceTerm(const ScanLineDataInfo& info) const
{
    if (info.referenceReflectance == 0)
        return 0.0;
    // lookupAt expects a signal, so the reflectance is converted first; with useReflectance_ set,
    // lookupAt converts it back. lookup_ must already be built from the current table.
    const double p = refl2PMOutputSignal(info.referenceReflectance);
    return equalAtFiveDecimals(p, 0.0) ? 0.0 : lookupAt(p);
}

// Sign 1 applies and -1 reverts. With 0.005 at the point's signal and a reference term of 0.002,
// apply turns 20.000 into 19.997, and revert adds 0.005 and takes off 0.002 to return to 20.000.
template <int Sign>
void ReflBasedPhase1DistCompensation::correct(double& distance, double signal, int column) const
{
    // A distance of zero is kept, as a correction would turn it into a small nonzero one.
    if (!prepared_ || excluded_ || equalAtFiveDecimals(distance, 0.0))
        return;
    distance -= Sign * lookupAt(signal);
    // A column without a reference term still gets the correction for its own signal.
    if (column >= 0 && static_cast<size_t>(column) < referenceTerms_.size())
        distance += Sign * referenceTerms_[static_cast<size_t>(column)];
}

void ReflBasedPhase1DistCompensation::apply(double& distance, double& signal, int, int column, const double&) const
{
    correct<1>(distance, signal, column);
}

void ReflBasedPhase1DistCompensation::revert(double& distance, double& signal, int, int column, const double&) const
{
    correct<-1>(distance, signal, column);
}

void ReflBasedPhase1DistCompensation::initData(bool& changed)
{
    CompensationBase::initData(changed);
    // Must precede the loop below, because referenceTerm reads this lookup.
    lookup_.build(table1_);
    // The reference term depends on the column alone: once per column here, not per point.
    referenceTerms_.assign(infos_.size(), 0.0);
    for (size_t i = 0; i < infos_.size(); ++i)
        referenceTerms_[i] = referenceTerm(infos_[i]);
    // An excluded compensation counts as empty even if its table has entries.
    emptyTable_ = excluded_ || table1_.empty();
}

bool ReflBasedPhase1DistCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ReflBasedPhase1DistCompensation&>(*other);
    return tablesEqual(table1_, o.table1_) && tablesEqual(table187_, o.table187_) &&
           tablesEqual(table196_, o.table196_) && selection_ == o.selection_ &&
           useReflectance_ == o.useReflectance_ && CompensationBase::testEqual(other);
}

void ReflBasedPhase1DistCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field || !field->isKindOf(SensorFieldPhaseShift::Class()))
        return;
    field->set<Table>(PHASE1_TABLE, table187_);
    field->set<Table>(PHASE1_TABLE_ALT, table196_);
    // This is the table in use, which may be the copy of table187_ made by the constructor.
    field->set<Table>(PHASE1_ACTIVE, table1_);
    field->set<bool>(PHASE1_SELECTION, selection_);
    field->set<bool>(PHASE1_USE_REFL, useReflectance_);
}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedPhase1DistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                 const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ReflBasedPhase1DistCompensation(field, calib));
}

void ReflBasedPhase1DistCompensation::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    // Without a calibration the exclusion and the column records keep their last values.
    if (!calib)
        return;
    // Only a real change clears prepared_ here; emptyTable_ depends on excluded_ and is recomputed
    // by initData.
    if (calib->getExcludeReflDistPhase1() != excluded_) {
        excluded_ = calib->getExcludeReflDistPhase1();
        prepared_ = false;
    }
    // The records are copied without comparing them, so each call with an angular calibration
    // makes a new initData necessary: the reference terms still belong to the old records.
    if (const Scan2DataCalib* angular = calib->getAngularCalib().get()) {
        infos_ = angular->getAllScanLineDataInfo();
        prepared_ = false;
    }
}

// Keeps records and terms the same length. Added columns have a term of 0 until
// setScanLineDataInfo or initData computes it.
void ReflBasedPhase1DistCompensation::resizeScanLineDataInfos(uint64_t n)
{
    infos_.resize(static_cast<size_t>(n));
    referenceTerms_.resize(static_cast<size_t>(n), 0.0);
}

void ReflBasedPhase1DistCompensation::setScanLineDataInfo(uint64_t index, const ScanLineDataInfo& info)
{
    // An index past the end is ignored and does not grow the list, so resizeScanLineDataInfos has
    // to come first.
    if (index >= infos_.size())
        return;
    infos_[index] = info;
    // Refreshes this one term from the current lookup, so a single changed record needs no
    // initData.
    if (index < referenceTerms_.size())
        referenceTerms_[index] = referenceTerm(info);
}

void restorePhase1CompensationTable(const Kr_1_1::SmartPtr<ScannerParam>& record)
{
    AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
    if (!sensor)
        return;
    constexpr uint32_t VALUE_SET = 202, VALUE_CLEAR = 193, ACTIVE_VALUE = 209;
    const bool flag = sensor->getAttrValue<bool>(PHASE1_SELECTION);
    // Table and value are chosen by the same flag and must stay a pair. Only the record changes: a
    // compensation object sees the new active table when it is constructed from this field
    // afterwards.
    const CompensationBase::Table table =
        sensor->getAttrValue<CompensationBase::Table>(flag ? PHASE1_TABLE_ALT : PHASE1_TABLE);
    const int32_t value = sensor->getAttrValue<int32_t>(flag ? VALUE_SET : VALUE_CLEAR);
    sensor->set<CompensationBase::Table>(PHASE1_ACTIVE, table);
    sensor->set<int32_t>(ACTIVE_VALUE, value);
}

} // namespace Tz
