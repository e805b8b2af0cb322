/*
 * Corrects a distance by a delta looked up from the distance itself, and keeps the table of deltas
 * usable. The stored table, table2_, comes from a sensor field, a data block or a merge; initData
 * checks it and derives table1_ and forwardLookup_ from it. After that apply reads the derived
 * lookup and revert reads the stored table. Whatever changes table2_ leaves the derived data as it
 * was, so initData has to run again before apply follows the change.
 */
#include "calib/distance/DistBasedDistCompensation.h"

#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/storage/DataFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(DistBasedDistCompensation, CompensationBase, "DistBasedDistCompensation")

namespace {

constexpr uint32_t PS_TABLE = 149;
constexpr uint32_t TOF_TABLE = 100;

CompensationBase::Table tableOf(const AttrContainer* field, uint32_t attr)
{
    return field ? field->getAttrValue<CompensationBase::Table>(attr) : CompensationBase::Table{};
}

// Equal x values give infinity, or NaN when y is equal too. Callers therefore test !(slope < 1.0),
// which counts both as too steep.
double slope(const Kr_1_1::SVec2d<double>& a, const Kr_1_1::SVec2d<double>& b)
{
    return std::fabs((b.y - a.y) / (b.x - a.x));
}

} // namespace

DistBasedDistCompensation::DistBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                     const Scan2DataDistCalib* calib)
    : CompensationBase(DIST_BASED_DIST_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {},
                       tableOf(field.get(), PS_TABLE))
{
    table2_ = getCorrectedTable(table2_);
}

DistBasedDistCompensation::DistBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                     const Scan2DataDistCalib* calib)
    : CompensationBase(DIST_BASED_DIST_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {},
                       tableOf(field.get(), TOF_TABLE))
{
    table2_ = getCorrectedTable(table2_);
}

DistBasedDistCompensation::DistBasedDistCompensation(const Table& table, const Scan2DataDistCalib* calib,
                                                     int sensorType)
    : CompensationBase(DIST_BASED_DIST_COMPENSATION, calib, sensorType, {}, table)
{
    table2_ = getCorrectedTable(table2_);
}

DistBasedDistCompensation::DistBasedDistCompensation() : DistBasedDistCompensation(Table{}, nullptr, 0) {}

// The key is the measured distance. A stored entry (10, 0.02) means 10 is measured as 10.02; its
// forward entry (10.02, -0.02) brings 10.02 back to 10, and revert adds 0.02 to 10 again.
void DistBasedDistCompensation::apply(double& distance, double&, int, int, const double&) const
{
    if (prepared_ && !emptyTable_)
        distance += forwardLookup_(distance);
}

void DistBasedDistCompensation::revert(double& distance, double&, int, int, const double&) const
{
    if (prepared_ && !emptyTable_)
        distance += getCorrectionFromTable(distance, table2_, true);
}

int DistBasedDistCompensation::readData(const Kr_1_1::String& keyword, std::istream& is, int format,
                                        ModelInFormat& in)
{
    if (keyword != keyTable.key(KEY_DELTA_DIST_DATA))
        return 22;
    return readTableBlock(is, format, in, KEY_DELTA_DIST_DATA, MAX_TABLE_ENTRIES,
                          "Tz::DistBasedDistCompensation::readData", table2_);
}

int DistBasedDistCompensation::writeData(std::ostream& os, int, ModelOutFormat& out,
                                         Kr_1_1::SmartPtr<WriteContextBase> ctx) const
{
    return writeTableBlock(os, out, KEY_DELTA_DIST_DATA, table2_, ctx.get());
}

// Keys stay ascending only while slopes are below 1 in magnitude: entries (10, 0) and (11, -1)
// would both land on key 10, and the lookup could not tell them apart.
void DistBasedDistCompensation::invertBackwardsTable()
{
    table1_.assign(table2_.size(), {});
    for (size_t i = 0; i < table2_.size(); ++i)
        table1_[i] = {table2_[i].x + table2_[i].y, -table2_[i].y};
}

void DistBasedDistCompensation::initData(bool&)
{
    table2_ = getCorrectedTable(table2_);
    // Sensor types below 12 skip the check, so their tables are used as stored. For the others a
    // failed check leaves the object unprepared, and apply and revert then change nothing.
    if (sensorType_ >= 12 && !testData()) {
        prepared_ = false;
        return;
    }
    invertBackwardsTable();
    forwardLookup_.build(table1_);
    prepared_ = true;
    emptyTable_ = table2_.empty();
}

void DistBasedDistCompensation::clearTables()
{
    // The stored table survives, so a later initData can rebuild what is dropped here.
    table1_.clear();
    forwardLookup_.clear();
    prepared_ = false;
}

bool DistBasedDistCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const Table& o = static_cast<const DistBasedDistCompensation&>(*other).table2_;
    if (o.size() != table2_.size())
        return false;
    // Entries are compared exactly, without the five-decimal tolerance, and in order.
    for (size_t i = 0; i < o.size(); ++i)
        if (o[i].x != table2_[i].x || o[i].y != table2_[i].y)
            return false;
    return CompensationBase::testEqual(other);
}

void DistBasedDistCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field)
        return;
    // The record's own field type picks the attribute, whichever field type this object was built
    // from.
    if (field->isKindOf(SensorFieldPhaseShift::Class()))
        field->set<Table>(PS_TABLE, table2_);
    else if (field->isKindOf(SensorFieldTOF::Class()))
        field->set<Table>(TOF_TABLE, table2_);
}

Kr_1_1::SmartPtr<CompensationBase>
DistBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new DistBasedDistCompensation(field, calib));
}

Kr_1_1::SmartPtr<CompensationBase>
DistBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new DistBasedDistCompensation(field, calib));
}

bool DistBasedDistCompensation::testData() const
{
    if (table2_.empty())
        return true;
    if (table2_.front().x != 0.0 || table2_.front().y != 0.0)
        return false;
    // The step back in x needs its own test, because slope returns a magnitude: going from (5, 0)
    // to (4, 0.1) has slope 0.1 and would pass.
    for (size_t i = 1; i < table2_.size(); ++i) {
        if (table2_[i].x < table2_[i - 1].x)
            return false;
        // A NaN slope (equal entries) counts as too steep.
        if (!(slope(table2_[i - 1], table2_[i]) < 1.0))
            return false;
    }
    return true;
}

bool DistBasedDistCompensation::getLowerAndUpperCorrectionIndex(bool forwards, const double& distance,
                                                                size_t& lower, size_t& upper) const
{
    if (!prepared_ || table1_.empty() || table2_.empty())
        return false;
    const Table& t = forwards ? table1_ : table2_;
    // Finds the first key above distance. With keys 0, 5 and 10, distance 5 gives lower 1 and
    // upper 2, while 10 and a NaN reach the end and return false with both outputs untouched.
    const auto it = std::upper_bound(t.begin(), t.end(), distance,
                                     [](double d, const Kr_1_1::SVec2d<double>& e) { return d < e.x; });
    if (it == t.end() || it == t.begin())
        return false;
    upper = static_cast<size_t>(it - t.begin());
    lower = upper - 1;
    return true;
}

void DistBasedDistCompensation::preRepair()
{
    if (table2_.empty())
        return;
    std::stable_sort(table2_.begin(), table2_.end(), sortCmp);
    if (table2_.front().x != 0.0)
        table2_.insert(table2_.begin(), {0.0, 0.0});
    // Walking from the back keeps the indices still to visit valid and collapses a whole cluster
    // onto its lowest entry: of 5, 5.00008 and 5.00016 only 5 stays. The pair at the very start is
    // not thinned.
    for (ptrdiff_t k = static_cast<ptrdiff_t>(table2_.size()) - 2; k >= 1; --k)
        if (std::fabs(table2_[k + 1].x - table2_[k].x) < 0.0001)
            table2_.erase(table2_.begin() + k + 1);
}

int DistBasedDistCompensation::repairData()
{
    if (table2_.empty())
        return 0;
    Table t = table2_;
    int removed = 0;
    auto s = [&t](size_t i) { return slope(t[i], t[i + 1]); };

    // 1. The start of the trusted stretch: the end of the flattest run of ten slopes.
    std::array<double, 10> window;
    // Slots not yet filled count as slope 1, the limit, so a short run at the start scores worse
    // than ten flat slopes. A first slope of 0.1 gives the sum 9.1 and sets n to 2.
    window.fill(1.0);
    size_t oldest = 0;
    double best = 10.0;
    size_t n = 1;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        window[oldest] = s(i);
        oldest = (oldest + 1) % window.size();
        const double sum = std::accumulate(window.begin(), window.end(), 0.0);
        if (sum < best) {
            best = sum;
            n = i + 1;
        }
    }
    // 2. Below it, drop the lower entry of every steep pair.
    for (ptrdiff_t k = static_cast<ptrdiff_t>(n) - 2; k >= 0; --k) {
        // After an erase, index k holds the former upper entry, so the next lower one is measured
        // against the nearest survivor.
        if (static_cast<size_t>(k) + 1 < t.size() && !(s(static_cast<size_t>(k)) < 1.0)) {
            t.erase(t.begin() + k);
            ++removed;
        }
    }
    // 3. Forwards, keep an entry only when it neither goes back nor is steep against the
    // last kept one.
    Table kept;
    kept.reserve(t.size());
    if (!t.empty())
        kept.push_back(t.front());
    for (size_t j = 1; j < t.size(); ++j) {
        // A dropped entry never becomes the reference. After (5, 0.01), the entry (5.01, 0.05) has
        // slope 4 and goes, and the next one is again measured from (5, 0.01).
        if (t[j].x < kept.back().x || !(slope(kept.back(), t[j]) < 1.0)) {
            ++removed;
            continue;
        }
        kept.push_back(t[j]);
    }
    if (removed > 0)
        table2_ = std::move(kept);
    return removed;
}

int DistBasedDistCompensation::callRepair()
{
    // Entries thinned out here do not count towards the result; 38 reports removals by repairData
    // alone.
    preRepair();
    if (testData())
        return 0;
    return repairData() > 0 ? 38 : 0;
}

void DistBasedDistCompensation::mergeDeltaDistTables(Table table)
{
    if (table.empty())
        return;
    const double first = table.front().x;
    const double last = table.back().x;
    // The table must be ascending, since its ends define the range. An old entry at first stays:
    // merging 5 to 10 into 0, 5, 10, 15 removes the old 10, and the stable sort in preRepair then
    // puts the old 5 before the new one, which is thinned out.
    std::erase_if(table2_, [&](const Kr_1_1::SVec2d<double>& e) { return e.x > first && e.x <= last; });
    table2_.insert(table2_.end(), table.begin(), table.end());
    preRepair();
    repairData();
}

} // namespace Tz
