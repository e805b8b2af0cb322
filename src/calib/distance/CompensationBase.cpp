/*
 * Supplies what the compensations share: conversion between signal and reflectance, interpolation
 * in tables, table blocks in model files, and copying. The conversions rest on three factors taken
 * from the distance calibration. updateCachedValues clears prepared_ when those factors change,
 * and initData has to run afterwards to set it again. duplicate writes the object into a temporary
 * scanner record and lets createDuplicate read it back, so a derived class takes part through
 * setToScannerParam and createDuplicate.
 */
#include "calib/distance/CompensationBase.h"

#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/model/Models.h"
#include "host/storage/DataFormat.h"

#include <algorithm>
#include <limits>
#include <ostream>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(CompensationBase, Kr_1_1::BaseNode, "CompensationBase")

const KeyTableEntry CompensationBase::readWriteKeyTable[] = {
    {KEY_DELTA_DIST_DATA, "DeltaDistData"},
    {KEY_DIST_CALIB_ANGLE, "DistCalibAngle"},
    {KEY_DIST_CALIB_LENGTH, "DistCalibLength"},
    {KEY_DIST_CONST_CALIB_ANGLE_1, "DistConstCalibAngle1"},
    {KEY_DIST_CONST_CALIB_LENGTH_1, "DistConstCalibLength1"},
    {KEY_DIST_CONST_CALIB_ANGLE_2, "DistConstCalibAngle2"},
    {KEY_DIST_CONST_CALIB_LENGTH_2, "DistConstCalibLength2"},
    {KEY_REFL_DELTA_DIST_DATA, "ReflDeltaDistData"},
    {9, nullptr},
};

// keyTable is built with the library's other static tables (plugin/StaticRegistrations.cpp).

CompensationBase::CompensationBase(Compensations kind, const Scan2DataDistCalib* calib, int sensorType,
                                   const Table& first, const Table& second)
    : table1_(first), table2_(second), factors_(3, 0.0), sensorType_(sensorType), kind_(kind)
{
    // Named with its class because a derived override cannot run from a base constructor; derived
    // caches have to be refreshed later. A null calib leaves the three zero factors.
    CompensationBase::updateCachedValues(calib);
}

CompensationBase::CompensationBase(Compensations kind, const Scan2DataDistCalib* calib,
                                   const Kr_1_1::SmartPtr<const SensorField>& field, const Table& first,
                                   const Table& second)
    : CompensationBase(kind, calib, sensorTypeOf(field.get()), first, second)
{
}

CompensationBase::CompensationBase(const Kr_1_1::SmartPtr<const SensorField>& field)
    : emptyTable_(true), sensorType_(sensorTypeOf(field.get()))
{
}

CompensationBase::CompensationBase() : CompensationBase(Kr_1_1::SmartPtr<const SensorField>()) {}

CompensationBase::CompensationBase(const CompensationBase& other) = default;

CompensationBase::~CompensationBase() = default;

int CompensationBase::sensorTypeOf(const SensorField* field)
{
    return field ? field->getAttrValue<int32_t>(28) : 0;
}

void CompensationBase::apply(double&, double&, int, int, const double&) const {}

void CompensationBase::revert(double&, double&, int, int, const double&) const {}

int CompensationBase::readData(const Kr_1_1::String&, std::istream&, int, ModelInFormat&) { return 22; }

int CompensationBase::writeData(std::ostream&, int, ModelOutFormat&, Kr_1_1::SmartPtr<WriteContextBase>) const
{
    return 0;
}

void CompensationBase::initData(bool& changed)
{
    prepared_ = testData();
    changed = false;
}

// Drops only the ready flag; table1_ and table2_ keep their entries, and initData can set the flag
// again.
void CompensationBase::clearTables() { prepared_ = false; }

bool CompensationBase::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other)
        return false;
    // Only the factors are compared; kind, sensor type and tables take no part.
    const std::vector<double>& o = other->factors_;
    if (o.size() != factors_.size())
        return false;
    for (size_t i = 0; i < o.size(); ++i)
        if (!equalAtFiveDecimals(factors_[i], o[i]))
            return false;
    return true;
}

void CompensationBase::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>&) const {}

Kr_1_1::SmartPtr<CompensationBase> CompensationBase::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>&,
                                                                     const Scan2DataDistCalib* calib) const
{
    // The field is not read: the copy goes through a record made by duplicate, whose sensor field
    // selects the other overload.
    return duplicate(calib);
}

Kr_1_1::SmartPtr<CompensationBase>
CompensationBase::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                  const Scan2DataDistCalib*) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new CompensationBase(Kr_1_1::SmartPtr<const SensorField>(field.get())));
}

void CompensationBase::updateCachedValues(const Scan2DataDistCalib* calib)
{
    if (!calib)
        return;
    const std::vector<double>& f = calib->getSignal2ReflFactors();
    if (f.size() == factors_.size()) {
        bool same = true;
        for (size_t i = 0; i < f.size() && same; ++i)
            same = equalAtFiveDecimals(f[i], factors_[i]);
        if (same)
            return;
    }
    // Reached when the number of factors differs or one of them changed visibly. Differences lost
    // at five decimals keep the old factors, so the ready state survives rounding noise.
    factors_ = f;
    prepared_ = false;
}

// Checks the number of factors only, not their values.
bool CompensationBase::testData() const { return factors_.size() == 3; }

Kr_1_1::SmartPtr<CompensationBase>
CompensationBase::duplicate(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib) const
{
    return duplicate(calib.get());
}

Kr_1_1::SmartPtr<CompensationBase> CompensationBase::duplicate(const Scan2DataDistCalib* calib) const
{
    Kr_1_1::SmartPtr<ScannerParam> record(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    record->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    Kr_1_1::SmartPtr<SensorFieldPhaseShift> field = record->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD);
    // The sensor-field constructors take the sensor type from attribute 28, which no
    // compensation writes; without it every copy would behave as sensor type 0.
    if (field)
        field->set<int32_t>(28, sensorType_);
    setToScannerParam(record);
    // Fetched again so that createDuplicate gets the record's current field even if
    // setToScannerParam put another one in place.
    field = record->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD);
    return createDuplicate(Kr_1_1::SmartPtr<const SensorFieldPhaseShift>(field.get()), calib);
}

double CompensationBase::pmOutputSignal2refl(double signal) const
{
    if (!(signal > 0.0) || factors_.size() != 3)
        return 0.0;
    // With factors 2, 10 and 5 a signal of 0.5 gives 5 * ln(1) + 10 = 10, and
    // refl2PMOutputSignal(10) returns exp(0) / 2 = 0.5.
    const double r = factors_[2] * std::log(factors_[0] * signal) + factors_[1];
    // The cut at 0 makes the conversions inverses only for positive reflectance: with the same
    // factors a signal of 0.05 gives about -1.5, is cut to 0 and converts back to about 0.068.
    return r > 0.0 ? r : 0.0;
}

double CompensationBase::refl2PMOutputSignal(double refl) const
{
    if (factors_.size() != 3)
        return 0.0;
    return std::exp((refl - factors_[1]) / factors_[2]) / factors_[0];
}

namespace {

// The interval [key(i), key(i+1)) holding x, for key(0) < x < key(n-1): any search that
// finds it is equivalent. This one starts where x would sit in evenly spaced keys (the
// compensations' tables nearly are), widens the bracket from there by doubling steps and
// halves it at the end: one or two comparisons for an even table, O(log n) at worst, and
// never out of range for a table that is not ascending.
template <class Key>
size_t bracket(size_t n, double x, Key key)
{
    // The scale depends on the table only, so it is off the per-point chain.
    const double scale = static_cast<double>(n - 1) / (key(n - 1) - key(0));
    // Keys 0, 10, 20, 30, 40 and x = 25 give scale 0.1 and guess 2.5, so lo = 2 and hi = 3 already
    // enclose x. The cap at n - 2 keeps hi a valid index.
    const double guess = (x - key(0)) * scale;
    size_t lo = guess > 0.0 ? std::min(static_cast<size_t>(guess), n - 2) : 0;
    size_t hi = lo + 1;
    if (key(lo) <= x) {
        // The guess may be too low. Keys 0, 1, 2, 3, 100 and x = 50 start at lo = 2; one step
        // gives lo = 3, hi = 4, and the search can stop at the last key because x lies below it by
        // precondition.
        for (size_t step = 1; hi < n - 1 && key(hi) <= x; step *= 2) {
            lo = hi;
            hi = std::min(lo + step, n - 1);
        }
    } else {
        // The guess was too high. Keys 0, 70, 80, 90, 100 and x = 60 start at lo = 2 and step to
        // 1, then to 0; subtracting at most lo keeps the unsigned index from wrapping.
        hi = lo;
        for (size_t step = 1; lo > 0 && key(lo) > x; step *= 2) {
            hi = lo;
            lo -= std::min(step, lo);
        }
    }
    // key(lo) <= x < key(hi) holds in every round, so the search is done once the two are
    // neighbours.
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key(mid) <= x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// Forward looks up x and returns y, otherwise the reverse. For entries (1, 10) and (3, 20),
// forward 2 gives 15 and backward 15 gives 2. Inputs beyond the ends get the end value, 0.5 giving
// 10 and 9 giving 20, but a negative or NaN input gives 0.
template <bool Forward>
double lookup(double x, const CompensationBase::Table& table)
{
    if (!(x >= 0.0) || table.empty())
        return 0.0;
    constexpr double Kr_1_1::SVec2d<double>::*K = Forward ? &Kr_1_1::SVec2d<double>::x : &Kr_1_1::SVec2d<double>::y;
    constexpr double Kr_1_1::SVec2d<double>::*V = Forward ? &Kr_1_1::SVec2d<double>::y : &Kr_1_1::SVec2d<double>::x;
    const Kr_1_1::SVec2d<double>* t = table.data();
    const size_t n = table.size();
    // The two end tests also settle a one-entry table, so bracket is called with n of at least 2.
    if (x >= t[n - 1].*K)
        return t[n - 1].*V;
    if (!(x > t[0].*K))
        return t[0].*V;
    const size_t i = bracket(n, x, [t](size_t j) { return t[j].*K; });
    const double k0 = t[i].*K, k1 = t[i + 1].*K;
    // Written as a negation so that a NaN key is kept out of the division as well as a zero
    // distance.
    if (!(k1 > k0))
        return t[i].*V;
    return t[i].*V + (x - k0) / (k1 - k0) * (t[i + 1].*V - t[i].*V);
}

} // namespace

double CompensationBase::getCorrectionFromTable(double x, const Table& table, bool forward)
{
    return forward ? lookup<true>(x, table) : lookup<false>(x, table);
}

// Gives a fractional position: values 0, 10, 20 and x = 15 give 1.5. Inputs outside the values
// give 0 or n - 1, and NaN gives 0 because it fails both comparisons.
double CompensationBase::getIndexFromTable(double x, const std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const size_t n = values.size();
    if (x >= values[n - 1])
        return static_cast<double>(n - 1);
    if (!(x > values[0]))
        return 0.0;
    const size_t i = bracket(n, x, [&](size_t j) { return values[j]; });
    const double v0 = values[i], v1 = values[i + 1];
    if (!(v1 > v0))
        return static_cast<double>(i);
    return static_cast<double>(i) + (x - v0) / (v1 - v0);
}

CompensationBase::Table CompensationBase::getCorrectedTable(const Table& table) const
{
    if (table.size() < 2)
        return table;
    Table kept;
    kept.reserve(table.size());
    kept.push_back(table.front());
    for (size_t i = 1; i < table.size(); ++i) {
        const Kr_1_1::SVec2d<double>& e = table[i];
        // Compared with the last kept entry, so the first of a run wins. Equal keys that are not
        // neighbours stay, as the table is not sorted here.
        if (!equalAtFiveDecimals(e.x, kept.back().x)) {
            kept.push_back(e);
            continue;
        }
        const Kr_1_1::String name = getClassType()->getName();
        Models::appendLogMsgExt(Kr_1_1::String::format("Double entry for %.4f found in compensation %ls.", e.x, name.c_str()),
                                host::log::Warning, "CompensationBase", __LINE__,
                                "Tz::CompensationBase::getCorrectedTable");
    }
    return kept;
}

namespace {

// Keeps the stream's precision for the scope.
class PrecisionScope {
public:
    PrecisionScope(std::ostream& os, std::streamsize p) : os_(os), old_(os.precision(p)) {}
    ~PrecisionScope() { os_.precision(old_); }

private:
    std::ostream& os_;
    std::streamsize old_;
};

} // namespace

int CompensationBase::writeTableBlock(std::ostream& os, ModelOutFormat& out, Keyword key, const Table& table,
                                      WriteContextBase* ctx)
{
    out.startBlockWithSize(keyTable.key(key), table.size(), true);
    int result = 0;
    {
        WriteToScope scope(os, ctx);
        PrecisionScope precision(os, 8);
        for (const auto& e : table) {
            DataOutFormat<double>::put(os, e.x);
            os.put(' ');
            DataOutFormat<double>::put(os, e.y);
            os.put('\n');
            if (os.fail()) {
                result = 18;
                break;
            }
        }
    }
    // The block is closed even after a failed entry, and the stream is tested once more because
    // closing may fail too.
    out.endBlock();
    return result != 0 || os.fail() ? 18 : 0;
}

int CompensationBase::readTableBlock(std::istream& is, int format, ModelInFormat& in, Keyword key, int maxEntries,
                                     const char* function, Table& table)
{
    const Kr_1_1::String name = keyTable.key(key);
    int count = 0;
    DataInFormat<int>::get(is, count, format);
    // Checked before the vector is sized, so a damaged count cannot trigger a huge allocation.
    if (is.fail() || count < 0 || count > maxEntries) {
        Models::appendLogMsgExt(Kr_1_1::String(L"Invalid entry count of the block ") + name + Kr_1_1::String(L"."),
                                host::log::Error, "CompensationBase", __LINE__, function);
        return 18;
    }
    in.nextKeyword();
    // Entries go into a local table, so the caller's changes only once the whole block was read.
    Table read(static_cast<size_t>(count));
    bool ok = !is.fail() && in.isStartOfBlock();
    for (size_t i = 0; ok && i < read.size(); ++i) {
        DataInFormat<double>::get(is, read[i].x, format);
        DataInFormat<double>::get(is, read[i].y, format);
        ok = !is.fail();
        if (ok) {
            in.skipRestOfLine();
            ok = !is.fail();
        }
    }
    if (!ok) {
        Models::appendLogMsgExt(Kr_1_1::String(L"The block ") + name + Kr_1_1::String(L" is truncated or malformed."),
                                host::log::Error, "CompensationBase", __LINE__, function);
        return 18;
    }
    in.nextKeyword();
    table = std::move(read);
    return 0;
}

} // namespace Tz
