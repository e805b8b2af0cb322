/*
 * Removes a distance error that is a sum of cosine waves over distance, with amplitudes and phases
 * that depend on the signal. MultiWaveCompensation::initData builds one MultiWaveDataset per entry
 * of signalAxis_, and each dataset tabulates the error twice, keyed by uncorrected and by
 * corrected distance. apply and revert pick the datasets around the measured signal, look up the
 * distance in each and blend the results. They act only while prepared_ is set and emptyTable_ is
 * not, so initData has to succeed first.
 */
#include "calib/distance/MultiWaveCompensation.h"

#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(MultiWaveCompensation, CompensationBase, "MultiWaveCompensation")
KELVO_COMPENSATION_CLASS_DEFINE(MultiWaveDataset, CompensationBase, "MultiWaveDataset")

namespace {

constexpr const char* SOURCE = "MultiWaveCompensation";
// Kept as the sensor calibration uses it (not full-precision 2 pi).
constexpr double TWO_PI = 6.2831853;

constexpr uint32_t PERIODS = 317, SIGNAL_AXIS = 318, AMPLITUDES = 319, PHASES = 320, TABLE_STEP = 321,
                   CARRIED_VALUE = 322;

std::vector<double> listOf(const SensorField* field, uint32_t attr)
{
    return field ? field->getAttrValue<std::vector<double>>(attr) : std::vector<double>{};
}

// The fallback serves for a missing field, a missing attribute and an attribute without a value
// alike.
double valueOf(const SensorField* field, uint32_t attr, double fallback)
{
    if (!field)
        return fallback;
    const Attr<double>* a = field->getAttr<double>(attr);
    return a && a->hasValue() ? a->getValue() : fallback;
}

bool listsEqual(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!CompensationBase::equalAtFiveDecimals(a[i], b[i]))
            return false;
    return true;
}

} // namespace

// --- MultiWaveDataset ------------------------------------------------------------------------

MultiWaveDataset::MultiWaveDataset(std::vector<Kr_1_1::SVec3d<double>> components, double tableStep,
                                   double maxDistance, double axisValue)
    : CompensationBase(NO_COMPENSATION, nullptr, 0, {}, {}), components_(std::move(components)),
      axisValue_(axisValue), tableStep_(tableStep), maxDistance_(maxDistance)
{
    // Data that fails the test is left without tables here; the owning compensation checks
    // isBuilt() and then calls initData itself.
    if (testData()) {
        bool changed = false;
        initData(changed);
    }
}

bool MultiWaveDataset::testData() const
{
    if (components_.empty())
        return false;
    double sum = 0.0;
    // Each wave adds amplitude / period: 0.01 over a period of 2 adds 0.005. The slope of a cosine
    // wave peaks at 2 pi times that ratio, so the sum limits how steep the error can get and
    // whether the corrected distance still rises with the uncorrected one.
    for (const auto& c : components_)
        sum += c.y / c.x;
    return sum <= MAX_AMPLITUDE_PER_PERIOD;
}

// Tabulates the summed waves at multiples of the step and finds out on the way whether the result
// can be inverted. It does not call testData, so the owner can also use it on data the constructor
// passed over.
void MultiWaveDataset::initData(bool&)
{
    built_ = true;
    invertible_ = false;
    maxAbsError_ = 0.0;
    // A maximum of 10 with a step of 0.5 gives 20 entries, with keys from 0 to 9.5. With n = 0 the
    // tables stay empty and both lookups return 0.
    const double count = std::ceil(maxDistance_ / tableStep_);
    // The owner bounds the step; this keeps a direct call from asking for an absurd size.
    const size_t n = count > 0.0 && count <= 1e8 ? static_cast<size_t>(count) : 0;
    inverseStep_ = n > 0 ? 1.0 / tableStep_ : 0.0;
    table1_.resize(n);
    table2_.resize(n);
    // Only waves with a period; the factor per wave taken once.
    std::vector<Kr_1_1::SVec3d<double>> waves;
    // In waves, x is the angle per unit of distance instead of the period; y and z remain
    // amplitude and phase. Skipping a zero period avoids a division by zero.
    for (const auto& c : components_)
        if (c.x != 0.0)
            waves.push_back({TWO_PI / c.x, c.y, c.z});
    bool increasing = true;
    double lastKey = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const double r = static_cast<double>(i) * tableStep_;
        double s = 0.0;
        for (const auto& w : waves)
            s += w.y * std::cos(r * w.x + w.z);
        // For r = 5 and s = 0.02, t is 4.98. The first table then maps 5 to -0.02 and the second
        // maps 4.98 to +0.02, so each lookup result is simply added to the distance.
        const double t = r - s;
        table1_[i] = {r, t - r};
        table2_[i] = {t, r - t};
        // The keys of the second table must rise strictly, since the search in revertCorrection
        // relies on their order. Two equal keys already make the dataset not invertible.
        increasing = increasing && t > lastKey;
        lastKey = t;
        maxAbsError_ = std::max(maxAbsError_, std::fabs(s));
    }
    // NaN amplitudes or phases leave the keys unordered as well.
    invertible_ = increasing && std::isfinite(maxAbsError_);
}

double MultiWaveDataset::applyCorrection(double x) const
{
    // The keys are i * step: the entry is found by its index.
    const size_t n = table1_.size();
    // The negated comparison also catches NaN, which gets no correction.
    if (!(x >= 0.0) || n == 0)
        return 0.0;
    const Kr_1_1::SVec2d<double>* t = table1_.data();
    // Beyond the table the last correction is held constant. This also keeps huge or infinite
    // values away from the index conversion below.
    if (x >= t[n - 1].x)
        return t[n - 1].y;
    if (!(x > t[0].x))
        return t[0].y;
    size_t i = static_cast<size_t>(x * inverseStep_);
    // Getting here means x lies strictly between the first and the last key, so n is at least 2
    // and entry i + 1 exists.
    i = std::min(i, n - 2);
    // i * step may round to either side of x.
    if (i > 0 && t[i].x > x)
        --i;
    else if (t[i + 1].x <= x && i + 2 < n)
        ++i;
    // With a step of 0.5, x = 1.3 gives i = 2 with key 1.0, and the fraction is 0.3 * 2 = 0.6 of
    // the way to the next entry.
    return t[i].y + (x - t[i].x) * inverseStep_ * (t[i + 1].y - t[i].y);
}

// Counterpart of applyCorrection for an already corrected distance. The keys are not evenly spaced
// here, so the index can only be estimated and the entry is then found by bisection.
double MultiWaveDataset::revertCorrection(double x) const
{
    const size_t n = table2_.size();
    if (!(x >= 0.0) || n == 0)
        return 0.0;
    const Kr_1_1::SVec2d<double>* t = table2_.data();
    if (x >= t[n - 1].x)
        return t[n - 1].y;
    if (!(x > t[0].x))
        return t[0].y;
    // Key i is i * step - s_i with |s_i| <= maxAbsError_: the entry lies within a few steps
    // of x / step. Outside that window (keys not as built) the whole table is searched.
    const double below = (x - maxAbsError_) * inverseStep_ - 1.0;
    const double above = (x + maxAbsError_) * inverseStep_ + 2.0;
    size_t lo = below > 0.0 ? std::min(static_cast<size_t>(below), n - 1) : 0;
    size_t hi = above < static_cast<double>(n - 1) ? static_cast<size_t>(above) : n - 1;
    // The bisection needs t[lo].x <= x < t[hi].x. The returns above guarantee this for the two
    // ends of the table, so falling back to them always restores it.
    if (!(t[lo].x <= x))
        lo = 0;
    if (!(x < t[hi].x))
        hi = n - 1;
    // Ends with hi = lo + 1, so entry lo + 1 read below is within the table.
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (t[mid].x <= x)
            lo = mid;
        else
            hi = mid;
    }
    const double k0 = t[lo].x, k1 = t[lo + 1].x;
    // Equal or unordered keys would make the interpolation divide by zero or run backwards.
    if (!(k1 > k0))
        return t[lo].y;
    return t[lo].y + (x - k0) / (k1 - k0) * (t[lo + 1].y - t[lo].y);
}

double MultiWaveDataset::applyDistance(double& distance, double&, int, int, const double&) const
{
    // The correction is looked up at the distance as passed in, before it is changed.
    distance += applyCorrection(distance);
    return distance;
}

double MultiWaveDataset::revertDistance(double& distance, double&, int, int, const double&) const
{
    distance += revertCorrection(distance);
    return distance;
}

// --- MultiWaveCompensation -------------------------------------------------------------------

MultiWaveCompensation::MultiWaveCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                             const Scan2DataDistCalib* calib)
    : CompensationBase(MULTI_WAVE_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {}),
      periods_(listOf(field.get(), PERIODS)), carriedValue_(valueOf(field.get(), CARRIED_VALUE, 0.0)),
      tableStep_(valueOf(field.get(), TABLE_STEP, 0.001)), amplitudes_(listOf(field.get(), AMPLITUDES)),
      phases_(listOf(field.get(), PHASES)), signalAxis_(listOf(field.get(), SIGNAL_AXIS))
{
}

// Only stores the values; the datasets are made by initData. amplitudes and phases are flat lists,
// with one run of periods.size() values for each signal axis entry.
MultiWaveCompensation::MultiWaveCompensation(std::vector<double> periods, std::vector<double> amplitudes,
                                             std::vector<double> phases, std::vector<double> signalAxis,
                                             double carriedValue, double tableStep, const Scan2DataDistCalib* calib,
                                             int sensorType)
    : CompensationBase(MULTI_WAVE_COMPENSATION, calib, sensorType, {}, {}), periods_(std::move(periods)),
      carriedValue_(carriedValue), tableStep_(tableStep), amplitudes_(std::move(amplitudes)),
      phases_(std::move(phases)), signalAxis_(std::move(signalAxis))
{
}

MultiWaveCompensation::MultiWaveCompensation() : MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, nullptr, 0) {}

bool MultiWaveCompensation::testData() const
{
    const size_t j = periods_.size(), i = signalAxis_.size();
    // Nothing configured at all is valid, as long as no stray amplitudes or phases are present.
    if (j == 0 && i == 0)
        return amplitudes_.empty() && phases_.empty();
    // Three periods and four signal values need 12 amplitudes and 12 phases; other sizes would
    // make initData read past the lists.
    if (amplitudes_.size() != i * j || phases_.size() != i * j || !CompensationBase::testData())
        return false;
    // The step sets the table length (700 m / step per table and dataset).
    return i == 0 || (std::isfinite(tableStep_) && tableStep_ >= MIN_TABLE_STEP && tableStep_ <= MAX_TABLE_STEP);
}

void MultiWaveCompensation::initData(bool&)
{
    // Datasets from an earlier run stay in place on refusal, but clearing prepared_ keeps apply
    // and revert from using them.
    if (!testData()) {
        prepared_ = false;
        return;
    }
    // lookup_ holds plain pointers to the objects owned by datasets_, so the two are emptied and
    // refilled together, in the order of signalAxis_.
    datasets_.clear();
    lookup_.clear();
    const size_t j = periods_.size(), count = signalAxis_.size();
    bool usable = true;
    for (size_t i = 0; i < count; ++i) {
        std::vector<Kr_1_1::SVec3d<double>> components(j);
        // With three periods, the second wave of the third signal value is found at 1 + 2 * 3 = 7.
        for (size_t k = 0; k < j; ++k)
            components[k] = {periods_[k], amplitudes_[k + i * j], phases_[k + i * j]};
        Kr_1_1::SmartPtr<MultiWaveDataset> set(
            new MultiWaveDataset(std::move(components), tableStep_, maxDistance_, signalAxis_[i]));
        // The constructor skips building when there are no waves or their amplitude sum is too
        // large. The tables are still needed: without waves they hold zero corrections, and
        // otherwise isInvertible() decides.
        if (!set->isBuilt()) {
            bool changed = false;
            set->initData(changed);
        }
        if (!set->isInvertible()) {
            Models::appendLogMsgExt(
                Kr_1_1::String::format("Multi-wave error at signal %g cannot be inverted (amplitudes too large for "
                                       "their periods). Multi-wave compensation disabled.",
                                       signalAxis_[i]),
                host::log::Error, SOURCE, __LINE__, "Tz::MultiWaveCompensation::initData");
            // One bad dataset disables the whole compensation, but the loop goes on so that each
            // bad signal value is logged.
            usable = false;
        }
        lookup_.push_back(set.get());
        datasets_.push_back(std::move(set));
    }
    // Without signal values the object can count as prepared, yet apply and revert leave the
    // distance as it is.
    emptyTable_ = count == 0;
    prepared_ = usable;
}

template <bool Apply>
void MultiWaveCompensation::correct(double& distance, double signal) const
{
    const size_t n = lookup_.size();
    if (n == 0)
        return;
    // f is a fractional position on the signal axis: 2.25 means dataset 2 with weight 0.75 and
    // dataset 3 with weight 0.25.
    double f = getIndexFromTable(signal, signalAxis_);
    size_t i = static_cast<size_t>(f);
    // Past the last dataset, that one is used alone; f is reset too, so that the weight w becomes
    // 0.
    if (i >= n) {
        i = n - 1;
        f = static_cast<double>(i);
    }
    const double w = f - static_cast<double>(i);
    const double d = distance;
    // Both datasets must see the same original distance, hence the copy d. When reverting, the two
    // inverse results are blended; the blend itself is not inverted.
    const auto one = [d](const MultiWaveDataset* set) {
        return d + (Apply ? set->applyCorrection(d) : set->revertCorrection(d));
    };
    const double di = one(lookup_[i]);
    if (w > 0.0 && i + 1 < n)
        distance = (1.0 - w) * di + w * one(lookup_[i + 1]);
    else
        distance = di;
}

// The signal is only read, to choose the datasets. revert therefore needs the same signal as apply
// to choose the same ones.
void MultiWaveCompensation::apply(double& distance, double& signal, int, int, const double&) const
{
    if (prepared_ && !emptyTable_)
        correct<true>(distance, signal);
}

void MultiWaveCompensation::revert(double& distance, double& signal, int, int, const double&) const
{
    if (prepared_ && !emptyTable_)
        correct<false>(distance, signal);
}

bool MultiWaveCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const MultiWaveCompensation&>(*other);
    if (!listsEqual(periods_, o.periods_) || !listsEqual(amplitudes_, o.amplitudes_) ||
        !listsEqual(phases_, o.phases_) || !listsEqual(signalAxis_, o.signalAxis_))
        return false;
    // The step and the maximum distance count because they fix the length and spacing of the
    // tables; the tables themselves are not compared.
    if (!equalAtFiveDecimals(tableStep_, o.tableStep_) || !equalAtFiveDecimals(carriedValue_, o.carriedValue_) ||
        !equalAtFiveDecimals(maxDistance_, o.maxDistance_))
        return false;
    return CompensationBase::testEqual(other);
}

void MultiWaveCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!field || !field->isKindOf(SensorFieldPhaseShift::Class()))
        return;
    // These are the six attributes the field constructor reads, so a compensation made from this
    // field gets the same values back. They are written as stored, whether or not testData accepts
    // them.
    field->set<std::vector<double>>(PERIODS, periods_);
    field->set<std::vector<double>>(AMPLITUDES, amplitudes_);
    field->set<std::vector<double>>(PHASES, phases_);
    field->set<std::vector<double>>(SIGNAL_AXIS, signalAxis_);
    field->set<double>(CARRIED_VALUE, carriedValue_);
    field->set<double>(TABLE_STEP, tableStep_);
}

Kr_1_1::SmartPtr<CompensationBase>
MultiWaveCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                       const Scan2DataDistCalib* calib) const
{
    // Neither the lists nor the built datasets of this object are carried over; the copy reads the
    // field and needs its own initData.
    return Kr_1_1::SmartPtr<CompensationBase>(new MultiWaveCompensation(field, calib));
}

} // namespace Tz
