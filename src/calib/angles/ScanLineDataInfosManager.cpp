/*
 * Keeps one record per scan column and moves that data between three forms: angles, encoder values
 * and the arrays and column fields of a model container. The setters fill single records, and the
 * angle and half flags of a column have to be set before its encoder measures, which are
 * interpreted with them. Structural changes rewrite the record vector and then derive the
 * first-half column range again. That range decides how the cached horizontal angles are split
 * into two halves. Packing into the container and unpacking from it share one attribute layout,
 * and unpacking also maps stored columns to loaded ones through loadSubsample_.
 */
#include "calib/angles/ScanLineDataInfosManager.h"

#include "bus/HorizontalAngleConverter.h"
#include "bus/RowAngleConverterStorage.h"
#include "calib/angles/AnglesLog.h"
#include "core/LibraryModule.h"

#include "host/base/CyclicValue.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrTypes.h"
#include "host/model/Subsample.h"
#include "host/scanner/Scan2DataCalibData.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <numbers>
#include <set>
#include <stdexcept>

namespace Tz {

// nullVal and keyTable are built with the library's other statics (plugin/StaticRegistrations.cpp).

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr const char* SOURCE = "ScanLineDataInfosManager";
constexpr int RESULT_ADD_FIELD = 3;

double reduce2Pi(double v)
{
    return CyclicValue<double>(v, TWO_PI).getValue();
}

// One shared empty table, built on first use, lets setEncoderMeasures bind a reference whether or
// not the caller supplied rows.
const RowAngleConverterStorage& emptyRowTable()
{
    static const RowAngleConverterStorage t;
    return t;
}

Kr_1_1::SmartPtr<AttrContainer> newCalibData(const AttrContainer* source)
{
    Kr_1_1::SmartPtr<AttrContainer> c(new Scan2DataCalibData());
    c->init(Kr_1_1::CREATE_DEFAULT, source);
    return c;
}

bool isColumnField(const Observer* o)
{
    // Accepts null, and guards the static_cast to AttrContainer wherever a field is used as a
    // column below.
    return o && o->isKindOf(Scan2DataCalibDataColumn::Class());
}

template <class T>
const T* vectorAttr(const AttrContainer& c, uint32_t index)
{
    // The result points into the container's own attribute, so it must not be used after that
    // attribute is replaced. Null means that the attribute is absent.
    const Attr<T>* a = c.getAttr<T>(index);
    return a ? &a->getValue() : nullptr;
}

} // namespace

const KeyTableEntry ScanLineDataInfosManager::blockKeys[6] = {
    {1, "HorCalibData"}, {2, "RefDistances"}, {3, "Scan2DataCalib"}, {4, "HorEncIndices"}, {5, "DataContainer"}, {6, nullptr},
};

const Kr_1_1::TzClass* ScanLineDataInfosManager::Class()
{
    static const ClassCreator record("ScanLineDataInfosManager", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* ScanLineDataInfosManager::getClassType() const
{
    return Class();
}

Kr_1_1::String ScanLineDataInfosManager::columnFieldName(int64_t column)
{
    // Packing and copyParamFrom find column fields by this name, so it must match the column
    // number kept in attribute 1. Column 7 gives "Column_7".
    return Kr_1_1::String(L"Column_") + Kr_1_1::String::number(column);
}

ScanLineDataInfosManager::ScanLineDataInfosManager(size_t columns, int32_t sensorType)
    : scanLineInfos_(columns), sensorType_(sensorType)
{
    // Until flags arrive, the first half is taken to be the first half of the columns: 10 columns
    // give a last index of 4, and 0 columns give -1.
    lastColumnFirstHalf_.store(static_cast<int32_t>(columns) / 2 - 1);
}

ScanLineDataInfosManager::~ScanLineDataInfosManager() = default;

// --- Halves and the phi cache ---------------------------------------------------------------------

void ScanLineDataInfosManager::findValidColumnRange()
{
    // Both ends stay at -1 when no record counts as first half. Otherwise they enclose the first
    // unbroken run of such records.
    int32_t first = -1, last = -1;
    for (size_t i = 0; i < scanLineInfos_.size(); ++i) {
        if (scanLineInfos_[i].isFirstHalfColumn()) {
            last = static_cast<int32_t>(i);
            if (first == -1)
                first = last;
        } else if (first != -1) {
            // Only the first run counts: with first, first, second, first the range is 0 to 1, and
            // column 3 is ignored.
            break;
        }
    }
    firstColumnFirstHalf_.store(first);
    lastColumnFirstHalf_.store(last);
}

// Builds an angle list per half that never decreases, so a passage through 2 pi does not appear as
// a jump back. Values may therefore exceed 2 pi.
void ScanLineDataInfosManager::setupPhiCache() const
{
    if (phiCacheValid_.load(std::memory_order_acquire))
        return;
    AllocMain hold;
    std::lock_guard lock(phiMutex_);
    // Another thread may have built the cache while this one waited for the lock, hence the second
    // test.
    if (phiCacheValid_.load(std::memory_order_acquire))
        return;
    const int64_t count = static_cast<int64_t>(scanLineInfos_.size());
    const int64_t last = lastColumnFirstHalf_.load();
    // With 100 columns and a last first-half column of 49, the halves are 0 to 49 and 50 to 99. A
    // last column of -1 leaves the first list empty and puts every column into the second.
    const std::array<std::pair<int64_t, int64_t>, 2> ranges = {{{0, last}, {last + 1, count - 1}}};
    for (size_t h = 0; h < 2; ++h) {
        std::vector<double>& out = cachedPhi_[h];
        out.clear();
        const auto [lo, hi] = ranges[h];
        if (lo > hi || lo < 0 || lo >= count)
            continue;
        out.reserve(static_cast<size_t>(std::min(hi, count - 1) - lo + 1));
        out.push_back(reduce2Pi(scanLineInfos_[static_cast<size_t>(lo)].horAngle.x));
        for (int64_t c = lo + 1; c <= hi && c < count; ++c) {
            // The step from the previous cached angle has three cases. A forward step is kept. A
            // step back of less than pi counts as jitter and becomes 0, as from 1.00 to 0.99. A
            // larger step back is a wrap: from 6.2 to 0.1 the difference of -6.1 becomes about
            // 0.183, and the next entry is about 6.383.
            double d = reduce2Pi(scanLineInfos_[static_cast<size_t>(c)].horAngle.x) - out.back();
            if (d >= 0.0)
                d = std::fmod(d, TWO_PI);
            else if (d > -PI)
                d = 0.0;
            else
                d = reduce2Pi(d);
            out.push_back(out.back() + d);
        }
    }
    // The release store pairs with the acquire load at the top: a reader that sees true also sees
    // the finished lists, without taking the lock.
    phiCacheValid_.store(true, std::memory_order_release);
}

// --- Setters --------------------------------------------------------------------------------------

bool ScanLineDataInfosManager::setHorAngleAndIndex(int column, const Kr_1_1::SVec2d<double>& angles,
                                                   const Kr_1_1::SVec2d<double>& indices, uint8_t halfFlags)
{
    if (!inside(column))
        return false;
    ScanLineDataInfo& r = scanLineInfos_[static_cast<size_t>(column)];
    r.horAngle = angles;
    r.horAngleIndex = indices;
    r.halfFlags = halfFlags;
    // Only a line flagged exactly as the first half can move the boundary. A line with unknown
    // half leaves it alone, whatever the sign of its increment.
    if (halfFlags == ScanLineDataInfo::HALF_FIRST) {
        int32_t current = lastColumnFirstHalf_.load();
        // A failed exchange reloads current, so the loop ends once the stored column is at least
        // this one. Concurrent calls can only raise the boundary here, in whatever order they
        // arrive.
        while (column > current && !lastColumnFirstHalf_.compare_exchange_weak(current, column)) {
        }
    }
    return true;
}

bool ScanLineDataInfosManager::setRefDistance(int column, const StaticVector<6, int32_t>& values)
{
    if (!inside(column))
        return false;
    scanLineInfos_[static_cast<size_t>(column)].refDistances = values;
    return true;
}

void ScanLineDataInfosManager::setReferenceData(size_t column, const double& distance, const uint16_t& reflectance)
{
    // The index is unsigned here, so one comparison suffices. A column beyond the records is
    // ignored without a report, as the method has no result.
    if (column >= scanLineInfos_.size())
        return;
    scanLineInfos_[column].referenceDistance = distance;
    scanLineInfos_[column].referenceReflectance = reflectance;
}

void ScanLineDataInfosManager::setDualColorReferenceData(size_t column, const DualColorReferenceData& data)
{
    if (column >= scanLineInfos_.size())
        return;
    scanLineInfos_[column].dualColorReferenceData = data;
}

void ScanLineDataInfosManager::setAutomationTime(int column, ULARGE_INTEGER from, ULARGE_INTEGER to)
{
    if (!inside(column))
        return;
    scanLineInfos_[static_cast<size_t>(column)].automationTimeFrom = from.QuadPart;
    scanLineInfos_[static_cast<size_t>(column)].automationTimeTo = to.QuadPart;
}

bool ScanLineDataInfosManager::setEncoderMeasures(int column, const EncoderMeasures& measures,
                                                  const HorizontalAngleConverter* converter,
                                                  const RowAngleConverterStorage* rows)
{
    if (!inside(column))
        return false;
    auto snapshots = std::make_shared<ScanLineDataInfo::EncoderSnapShots>();
    snapshots->encoderMeasures.assign(measures.begin(), measures.end());
    if (measures.empty())
        return true;
    if (!converter)
        return false;
    ScanLineDataInfo& r = scanLineInfos_[static_cast<size_t>(column)];
    // The half comes from the flags alone: a line whose half is unknown is treated as first half
    // here, even with a positive increment.
    const bool second = (r.halfFlags & 3) == 3;
    const ScanHalf half = second ? SECOND_SCAN_HALF : FIRST_SCAN_HALF;
    const RowAngleConverterStorage& table = rows ? *rows : emptyRowTable();
    const uint64_t n = table.getNumberOfRows(half);
    // The encoder positions of the first and last row mark the two ends of the mirror sweep, so
    // the angle function also covers rows outside the measured positions.
    const double b = table.getTableEntryFromRow(half, 0).encoderIndex;
    const double c = table.getTableEntryFromRow(half, n - 1).encoderIndex;
    const double start = r.horAngle.x;
    const double end = r.horAngle.x + r.horAngle.y;
    LinearInterpolatedFunctionCyclic& f = snapshots->horAngleFunction;
    // In both halves row 0 is paired with the start angle and the last row with the end angle.
    // Only the order of insertion differs: the first half runs from the last row to row 0, the
    // second from row 0 to the last, with the measures in between.
    f.addCyclicSample(second ? b : c, CyclicValue<double>(second ? start : end, TWO_PI));
    // For the second half the converter's angle is half a turn away from the one in horAngle, so
    // pi is added to match the end samples: 0.5 becomes about 3.64.
    for (const auto& [count, position] : measures)
        f.addCyclicSample(position, CyclicValue<double>(converter->angleFromEncoderIndex(count) + (second ? PI : 0.0),
                                                        TWO_PI));
    f.addCyclicSample(second ? c : b, CyclicValue<double>(second ? end : start, TWO_PI));
    // The record gets a new object instead of a change to the old one, because copies of the
    // record may still share the old snapshots.
    r.encoderSnapShots = std::move(snapshots);
    return true;
}

// --- Angles and encoder values --------------------------------------------------------------------

void ScanLineDataInfosManager::fillEncoderIndicesFromAngles(const HorizontalAngleConverter* converter)
{
    if (!converter)
        return;
    for (ScanLineDataInfo& r : scanLineInfos_) {
        const double a = r.horAngle.x;
        const double s = r.horAngle.y;
        // A positive increment marks the second half here, regardless of the flags, and its angles
        // are turned back by pi before conversion. With a start of 4.0 and an increment of 0.01
        // the converter receives about 0.858 and 0.868.
        const double start = s > 0.0 ? a - PI : a;
        const double end = s > 0.0 ? a + s - PI : a + s;
        r.horAngleIndex.x = converter->encoderIndexFromAngle(start);
        // The second component is an increment and not an end value, so x must be written first.
        // updateAnglesFromEncoderIndices adds the two again.
        r.horAngleIndex.y = converter->encoderIndexFromAngle(end) - r.horAngleIndex.x;
    }
    encoderIndicesPresent_ = true;
}

void ScanLineDataInfosManager::updateAnglesFromEncoderIndices(const HorizontalAngleConverter* converter,
                                                              const RowAngleConverterStorage* rows)
{
    if (!converter)
        return;
    for (size_t i = 0; i < scanLineInfos_.size(); ++i) {
        ScanLineDataInfo& r = scanLineInfos_[i];
        double x = converter->angleFromEncoderIndex(r.horAngleIndex.x);
        // Both ends are converted separately and the increment is formed from the angles. For x =
        // 6.28 and e = 0.01 the cyclic difference is about 0.013, where plain subtraction would
        // give -6.27.
        double e = converter->angleFromEncoderIndex(r.horAngleIndex.x + r.horAngleIndex.y);
        // Undoes the half turn that fillEncoderIndicesFromAngles takes off. Start and end shift
        // together, so the increment is unaffected.
        if (isColumnOutOfRange(static_cast<int>(i))) {
            x += PI;
            e += PI;
        }
        r.horAngle.x = x;
        // A line whose angles lie on both sides of 0 keeps its small increment.
        r.horAngle.y = CyclicValue<double>(e, TWO_PI).diff(CyclicValue<double>(x, TWO_PI));
        // The angle function contains the line's start and end angle as samples, so it is rebuilt
        // from the unchanged measures. This has to follow the update of horAngle, which
        // setEncoderMeasures reads.
        if (r.encoderSnapShots) {
            const auto& m = r.encoderSnapShots->encoderMeasures;
            const EncoderMeasures list(m.begin(), m.end());
            setEncoderMeasures(static_cast<int>(i), list, converter, rows);
        }
    }
}

// --- Structural changes ---------------------------------------------------------------------------

bool ScanLineDataInfosManager::moveScanLineInfos(int destination, int source, uint64_t count)
{
    const int64_t d = destination, s = source;
    const int64_t total = static_cast<int64_t>(scanLineInfos_.size());
    // Checking count against the size before the signed cast keeps the sums below from
    // overflowing.
    if (count > static_cast<uint64_t>(total))
        return false;
    const int64_t n = static_cast<int64_t>(count);
    if (d < 0 || d + n >= total || s < 0 || s + n > total)
        return false;
    auto& v = scanLineInfos_;
    if (d < s) {
        // Moving down copies in ascending order so that an overlap is read before it is
        // overwritten. Moving 3 records from 2 to 0 fills 0 to 2 from 2 to 4, then resets 3 and 4.
        for (int64_t k = 0; k < n; ++k)
            v[static_cast<size_t>(d + k)] = v[static_cast<size_t>(s + k)];
        for (int64_t k = d + n; k < s + n; ++k)
            v[static_cast<size_t>(k)] = ScanLineDataInfo::nullVal;
    } else {
        // Moving up needs the opposite order. Moving 3 records from 0 to 2 writes 4, 3, 2 and then
        // resets 0 and 1; ascending order would overwrite record 2 before it was copied.
        for (int64_t k = n - 1; k >= 0; --k)
            v[static_cast<size_t>(d + k)] = v[static_cast<size_t>(s + k)];
        for (int64_t k = s; k < d; ++k)
            v[static_cast<size_t>(k)] = ScanLineDataInfo::nullVal;
    }
    findValidColumnRange();
    return true;
}

bool ScanLineDataInfosManager::resizeScanLineInfos(uint64_t count)
{
    try {
        if (count > scanLineInfos_.max_size())
            return false;
        // Added columns are default records. With no flags and a zero increment they count as
        // second half, so growing does not extend the first-half range. If memory runs out, the
        // records stay as they were and the caller gets false.
        scanLineInfos_.resize(static_cast<size_t>(count), ScanLineDataInfo::nullVal);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    findValidColumnRange();
    return true;
}

int ScanLineDataInfosManager::removeScanLineInfos(const std::function<bool(int)>& predicate)
{
    std::vector<ScanLineDataInfo> kept;
    kept.reserve(scanLineInfos_.size());
    // The predicate receives the column number from before the removal, and an empty predicate
    // keeps every record.
    for (size_t i = 0; i < scanLineInfos_.size(); ++i)
        if (!predicate || !predicate(static_cast<int>(i)))
            kept.push_back(scanLineInfos_[i]);
    scanLineInfos_.swap(kept);
    findValidColumnRange();
    // The remaining records have moved to new positions, while column fields are named by
    // position, so the container is packed again. Its result becomes the result of the removal.
    return scanLineDataInfos_To_DataContainer();
}

void ScanLineDataInfosManager::copyParamFrom(const ScanLineDataInfosManager* other, const CRect* rect, int factor)
{
    if (!other)
        return;
    // A factor of 0 would divide by zero and a negative one reads backwards.
    const int f = std::max(factor, 1);
    // The other may be this manager (shared records): read from a copy.
    const std::vector<ScanLineDataInfo> source = other->scanLineInfos_;
    // Holds the source container while dataContainer_ is replaced; when other is this manager, the
    // assignment below would otherwise drop a reference that is still needed.
    const Kr_1_1::SmartPtr<AttrContainer> sourceContainer = other->dataContainer_;
    sensorType_ = other->sensorType_;
    if (sourceContainer) {
        dataContainer_ = newCalibData(sourceContainer.get());
        // The new container starts without fields; the loop below adds back only the columns it
        // selects, under their new numbers.
        dataContainer_->removeAllFields();
    }
    const uint16_t bits = STORED_HOR_CALIB_DATA | STORED_REF_DISTANCES;
    // Just these two flags follow the source; the other bits of storedBlocks_ keep their state.
    storedBlocks_ = static_cast<uint16_t>((storedBlocks_ & ~bits) | (other->storedBlocks_ & bits));

    if (!rect) {
        scanLineInfos_ = source;
    } else {
        const int64_t width = int64_t(rect->right) - rect->left;
        // An empty or reversed rectangle, or one narrower than the factor, gives m = 0 and clears
        // the records.
        const int64_t m = width > 0 ? width / f : 0;
        if (m == 0) {
            scanLineInfos_.clear();
        } else {
            scanLineInfos_.assign(static_cast<size_t>(m), ScanLineDataInfo::nullVal);
            // Within a group of f columns, e is the middle one that is copied and h the last one,
            // whose test keeps incomplete groups out. For f = 4 they start at 1 and 3; with a
            // width of 10 and left = 100, columns 101 and 105 are taken.
            int64_t e = (f - 1) / 2;
            int64_t h = e + f / 2;
            for (int64_t t = 0; h < width && t < m; ++t, e += f, h += f) {
                const int64_t s = rect->left + e;
                // The rectangle may reach beyond the source. Such a target column stays a default
                // record, so later columns keep their places.
                if (s < 0 || s >= static_cast<int64_t>(source.size())) {
                    scanLineInfos_[static_cast<size_t>(t)] = ScanLineDataInfo::nullVal;
                    continue;
                }
                if (sourceContainer && dataContainer_) {
                    Observer* field = sourceContainer->findField(columnFieldName(s));
                    if (isColumnField(field)) {
                        // A duplicate is renumbered, because the source's field must keep its own
                        // number and name.
                        Kr_1_1::SmartPtr<AttrContainer> copy(static_cast<AttrContainer*>(field)->duplicate());
                        copy->set<int32_t>(1, static_cast<int32_t>(t));
                        const Kr_1_1::String name = columnFieldName(t);
                        copy->setName(name);
                        dataContainer_->addField(copy.get(), name, 16);
                    }
                }
                // The record is copied, but its encoder snapshots are shared with the source
                // through the pointer.
                scanLineInfos_[static_cast<size_t>(t)] = source[static_cast<size_t>(s)];
            }
        }
    }
    findValidColumnRange();
}

// --- Model data container -------------------------------------------------------------------------

int ScanLineDataInfosManager::scanLineDataInfos_To_DataContainer()
{
    // Writes per-column values as parallel arrays with one entry per record, and encoder measures
    // as a separate field for just those columns that have them. Existing column fields are reused
    // and unused ones removed at the end.
    AllocMain hold;
    if (!dataContainer_)
        dataContainer_ = newCalibData(nullptr);
    AttrContainer& container = *dataContainer_;

    // The fields by name, once: a lookup per column would read them all again.
    std::map<Kr_1_1::String, Observer*> byName;
    for (uint32_t i : container.getFieldIndices())
        if (Observer* f = container.getFieldNode(i))
            byName.emplace(container.getFieldName(i), f);

    const size_t n = scanLineInfos_.size();
    UInt16PairVector pairs[3];
    std::vector<double> values(n), distances(n);
    std::vector<uint64_t> from(n), to(n);
    std::vector<uint8_t> flags(n);
    std::vector<uint16_t> reflectances(n);
    for (auto& p : pairs)
        p.resize(n);
    // Collects the fields that belong to a current record; column fields not found here are the
    // stale ones below.
    std::set<const Observer*> kept;

    for (size_t i = 0; i < n; ++i) {
        const ScanLineDataInfo& r = scanLineInfos_[i];
        if (r.hasEncoderMeasures()) {
            const Kr_1_1::String name = columnFieldName(static_cast<int64_t>(i));
            Kr_1_1::SmartPtr<AttrContainer> column;
            const auto found = byName.find(name);
            if (found != byName.end() && isColumnField(found->second)) {
                column = static_cast<AttrContainer*>(found->second);
            } else {
                // A field of another class under the name would be found first next time.
                if (found != byName.end())
                    container.removeField(name);
                column = new Scan2DataCalibDataColumn();
                column->init(Kr_1_1::CREATE_DEFAULT, nullptr);
                if (!container.addField(column.get(), name, 16)) {
                    angles::log(angles::LOG_STATE,
                                Kr_1_1::String(L"Scan2DataCalib::scanLineDataInfos_To_DataContainer: Failed to add field ") +
                                    name,
                                SOURCE, __LINE__, __func__);
                    // Leaves before the stale fields are removed and the arrays are set, so the
                    // container's arrays keep their earlier contents.
                    return RESULT_ADD_FIELD;
                }
            }
            column->set<int32_t>(1, static_cast<int32_t>(i));
            column->setName(name);
            column->set<UInt32PairVector>(2, r.encoderSnapShots->encoderMeasures);
            column->set<std::vector<Kr_1_1::SVec2d<double>>>(3, r.encoderSnapShots->horAngleFunction.extractValues());
            kept.insert(column.get());
        }
        const auto& v = r.dualColorReferenceData.values;
        // The six colour values travel as three pairs: values 0 and 1 go to the first array, 2 and
        // 3 to the second, 4 and 5 to the third.
        for (size_t k = 0; k < 3; ++k)
            pairs[k][i] = {v[2 * k], v[2 * k + 1]};
        values[i] = r.dualColorReferenceData.floatValue;
        from[i] = r.automationTimeFrom;
        to[i] = r.automationTimeTo;
        flags[i] = r.halfFlags;
        reflectances[i] = r.referenceReflectance;
        distances[i] = r.referenceDistance;
    }

    // Column fields of records without measures, or beyond the records, would hand their
    // snapshots to whatever record takes that column next.
    std::vector<uint32_t> stale;
    for (uint32_t i : container.getFieldIndices()) {
        const Observer* f = container.getFieldNode(i);
        if (isColumnField(f) && !kept.count(f))
            stale.push_back(i);
    }
    // The indices are gathered before anything is removed, and the list is worked off from its
    // end, so removals do not disturb the indices still to come.
    for (auto it = stale.rbegin(); it != stale.rend(); ++it)
        container.removeField(*it);

    // These attribute numbers are the layout that dataContainer_To_ScanLineDataInfos reads back;
    // both methods must change together.
    for (uint32_t k = 0; k < 3; ++k)
        container.set<UInt16PairVector>(k + 1, pairs[k]);
    container.set<std::vector<double>>(4, values);
    container.set<std::vector<uint64_t>>(5, from);
    container.set<std::vector<uint64_t>>(6, to);
    container.set<std::vector<uint8_t>>(7, flags);
    container.set<std::vector<uint16_t>>(8, reflectances);
    container.set<std::vector<double>>(9, distances);
    return 0;
}

int ScanLineDataInfosManager::dataContainer_To_ScanLineDataInfos()
{
    // Without a container the call succeeds and the records stay as they are.
    if (!dataContainer_)
        return 0;
    AttrContainer& container = *dataContainer_;
    const size_t count = scanLineInfos_.size();
    {
        AllocMain hold;
        // Old snapshots go first, so a column without a field in the container ends up with none.
        for (ScanLineDataInfo& r : scanLineInfos_)
            r.encoderSnapShots.reset();
    }
    const auto* reflectances = vectorAttr<std::vector<uint16_t>>(container, 8);
    const auto* distances = vectorAttr<std::vector<double>>(container, 9);
    // The two reference arrays are used together or not at all, and only when both have exactly
    // one entry per record. Otherwise the records keep their present reference values.
    const bool useReference = reflectances && distances && reflectances->size() == count && distances->size() == count;

    // Collected first: the visit below removes and adds fields.
    std::vector<std::pair<uint32_t, Kr_1_1::SmartPtr<AttrContainer>>> columns;
    for (uint32_t i : container.getFieldIndices())
        if (Observer* f = container.getFieldNode(i); isColumnField(f))
            columns.emplace_back(i, Kr_1_1::SmartPtr<AttrContainer>(static_cast<AttrContainer*>(f)));

    // Removed by index from the highest down, so the indices of the others stay valid.
    std::vector<uint32_t> removals;
    std::vector<Kr_1_1::SmartPtr<AttrContainer>> readds;
    for (const auto& [index, column] : columns) {
        const int32_t c = column->getAttrValue<int32_t>(1);
        // Maps the stored column number to the loaded one. A negative result drops the field, an
        // equal number leaves it in place, and a different one renames it by removal and a later
        // add.
        const int k = Subsample::evaluateColRow(Kr_1_1::SVec2d<int>(c, 0), loadSubsample_).x;
        if (k < 0 || k != c) {
            removals.push_back(index);
            if (k >= 0) {
                column->set<int32_t>(1, k);
                column->setName(columnFieldName(k));
                // The smart pointer keeps the column alive between its removal from the container
                // and its return.
                readds.push_back(column);
            }
        }
        if (k >= 0 && static_cast<size_t>(k) < count) {
            auto snapshots = std::make_shared<ScanLineDataInfo::EncoderSnapShots>();
            if (const auto* m = vectorAttr<UInt32PairVector>(*column, 2))
                snapshots->encoderMeasures = *m;
            if (const auto* s = vectorAttr<std::vector<Kr_1_1::SVec2d<double>>>(*column, 3))
                snapshots->horAngleFunction.setValues(*s);
            scanLineInfos_[static_cast<size_t>(k)].encoderSnapShots = std::move(snapshots);
        } else if (k >= 0) {
            // A column beyond the records is logged and skipped; loading goes on and the call
            // still returns 0.
            angles::log(angles::LOG_STATE,
                        Kr_1_1::String(L"Scan2DataCalib::dataContainer_To_ScanLineDataInfos: Found out of range column "
                                       L"index: ") +
                            Kr_1_1::String::number(k) + Kr_1_1::String(L" with a range of [0,") +
                            Kr_1_1::String::number(static_cast<uint64_t>(count)) + Kr_1_1::String(L"]"),
                        SOURCE, __LINE__, __func__);
        }
    }
    // Sorting through reverse iterators gives descending order, which the removal below relies on.
    std::sort(removals.rbegin(), removals.rend());
    for (uint32_t i : removals)
        container.removeField(i);
    // Fields are added only after all removals. If column 4 becomes 2, the old field named
    // Column_2 is already gone and the names cannot clash.
    for (const auto& column : readds)
        container.addField(column.get(), column->getName(), 16);

    {
        AllocMain hold;
        const UInt16PairVector* pairs[3] = {vectorAttr<UInt16PairVector>(container, 1),
                                            vectorAttr<UInt16PairVector>(container, 2),
                                            vectorAttr<UInt16PairVector>(container, 3)};
        const auto* values = vectorAttr<std::vector<double>>(container, 4);
        const auto* from = vectorAttr<std::vector<uint64_t>>(container, 5);
        const auto* to = vectorAttr<std::vector<uint64_t>>(container, 6);
        const auto* flags = vectorAttr<std::vector<uint8_t>>(container, 7);
        size_t shortest = count;
        const size_t lengths[7] = {pairs[0] ? pairs[0]->size() : 0, pairs[1] ? pairs[1]->size() : 0,
                                   pairs[2] ? pairs[2]->size() : 0, values ? values->size() : 0,
                                   from ? from->size() : 0,         to ? to->size() : 0,
                                   flags ? flags->size() : 0};
        // A missing array counts as length 0, so the minimum becomes 0 and none of the seven is
        // read. This also keeps the null pointers from being dereferenced in the loop: six arrays
        // of 100 entries without the flags give 0.
        size_t arrays = lengths[0];
        for (size_t l : lengths)
            arrays = std::min(arrays, l);
        shortest = std::min(shortest, arrays);
        for (size_t i = 0; i < shortest; ++i) {
            // The inverse mapping finds the stored entry for record i. The limit is the array
            // length and not the record count, since with subsampling j can lie beyond the loaded
            // columns. A record without a stored entry keeps its values.
            const int j = Subsample::evaluateColRowInverse(Kr_1_1::SVec2d<int>(static_cast<int>(i), 0), loadSubsample_).x;
            if (j < 0 || static_cast<size_t>(j) >= arrays)
                continue;
            ScanLineDataInfo& r = scanLineInfos_[i];
            const auto jj = static_cast<size_t>(j);
            for (size_t k = 0; k < 3; ++k) {
                r.dualColorReferenceData.values[2 * k] = (*pairs[k])[jj].first;
                r.dualColorReferenceData.values[2 * k + 1] = (*pairs[k])[jj].second;
            }
            // Packing widened this value to double, so narrowing it again restores the same float.
            r.dualColorReferenceData.floatValue = static_cast<float>((*values)[jj]);
            r.automationTimeFrom = (*from)[jj];
            r.automationTimeTo = (*to)[jj];
            r.halfFlags = (*flags)[jj];
        }
    }
    if (useReference)
        for (size_t i = 0; i < count; ++i) {
            scanLineInfos_[i].referenceReflectance = (*reflectances)[i];
            scanLineInfos_[i].referenceDistance = (*distances)[i];
        }
    return 0;
}

} // namespace Tz
