/*
 * Turns a series of tilt corrections from the scanner record into a table of 1024 entries over one
 * turn of the head. readFrom converts the encoder counts to radians and then calls
 * calculateCorrections, which places the values on the circle and samples their interpolation into
 * cache_. Lookups read cache_ alone, so a change to the values, the angles or the flag has no
 * effect on them until calculateCorrections runs again. The two tilt directions share all of this
 * and differ only in the attribute numbers they pass.
 */
#include "calib/angles/CyclicInterpolation.h"

#include "calib/angles/AnglesLog.h"
#include "calib/angles/Rounding.h"

#include "host/base/CyclicValue.h"
#include "host/base/LinearInterpolatedFunction.h"
#include "host/model/AttrValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace Tz {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
// 2 pi / 1024.
constexpr double RADIAN_PER_INDEX = 0.006135923151542565;
constexpr uint32_t BASIS_FIELD = 3;

// The caller passes its own line, so the log entry tells a series that could not be placed from a
// failed evaluation.
void logCacheError(int line)
{
    angles::log(angles::LOG_ERROR, Kr_1_1::String("Error creating scanner tilt cache."), "Scan2DataAngles", line,
                "CyclicInterpolation::calculateCorrections");
}

} // namespace

CyclicInterpolation::CyclicInterpolation() = default;
CyclicInterpolation::~CyclicInterpolation() = default;

// 2^31 is a multiple of 1024, so reducing first gives the index the conversion would.
int CyclicInterpolation::cacheIndexOutOfRange(double v) noexcept
{
    // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so both stop
    // here.
    if (!std::isfinite(v))
        return 0;
    // The remainder keeps the sign of v: 2147483649 gives 1, while -2147483649 gives -1, which the
    // next line moves to 1023.
    const int idx = static_cast<int32_t>(std::fmod(std::trunc(v), double(CACHE_SIZE)));
    return idx < 0 ? idx + CACHE_SIZE : idx;
}

void CyclicInterpolation::calculateCorrections()
{
    // A disabled or empty series is a normal state: it corrects by zero and is not logged.
    if (values_.empty() || !enabled_) {
        cache_.fill(0.0);
        return;
    }
    // Value 0 is placed at the end angle minus the start angle, taken modulo one turn.
    const CyclicValue<double> shift(endAngle_ - startAngle_, TWO_PI);
    const bool placeable = shift.isValid() &&
                           std::all_of(values_.begin(), values_.end(), [](double v) { return std::isfinite(v); });
    // One value that is not finite would spread through the interpolation, so the whole series is
    // dropped.
    if (!placeable) {
        cache_.fill(0.0);
        logCacheError(__LINE__);
        return;
    }

    // Four values lie pi/2 apart; with a shift of pi/2 they land at pi/2, pi, 3 pi/2 and, after
    // the wrap, 0.
    const double step = TWO_PI / static_cast<double>(values_.size());
    std::vector<std::pair<double, double>> samples;
    samples.reserve(3 * values_.size());
    // Each value is entered three times, one turn apart, so that every angle of the turn has a
    // sample on both sides and the interpolation runs smoothly across 0. A single value thus
    // becomes a constant.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const double a = CyclicValue<double>(static_cast<double>(i) * step + shift.value, TWO_PI).value;
        samples.emplace_back(a, values_[i]);
        samples.emplace_back(a + TWO_PI, values_[i]);
        samples.emplace_back(a - TWO_PI, values_[i]);
    }
    // The wrap leaves the angles out of order, as does adding three copies at a time; the function
    // gets them ascending.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });

    LinearInterpolatedFunctionT<double> f;
    for (const auto& [x, y] : samples)
        f.addSample(x, y);

    bool failed = false;
    for (int j = 0; j < CACHE_SIZE; ++j) {
        const double x = std::fmod(j * RADIAN_PER_INDEX, TWO_PI);
        double y = 0.0;
        // An angle that cannot be evaluated leaves its entry as it was; the log gets one message
        // for the whole table.
        if (f.evaluateAt(x, y))
            cache_[static_cast<std::size_t>(j)] = y;
        else
            failed = true;
    }
    if (failed)
        logCacheError(__LINE__);
}

bool CyclicInterpolation::isEqual(const CyclicInterpolation& other) const
{
    // With this factor a difference of 4e-9 scales to 0.4 and counts as equal, while 6e-9 scales
    // to 0.6 and does not.
    constexpr double f = 1e8;
    if (enabled_ != other.enabled_)
        return false;
    if (!angles::sameAt(startAngle_, other.startAngle_, f) || !angles::sameAt(endAngle_, other.endAngle_, f))
        return false;
    // Series of different lengths are not unequal for that alone: the cache below decides, since
    // it is what lookups see.
    if (values_.size() == other.values_.size())
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (!angles::sameAt(values_[i], other.values_[i], f))
                return false;
    for (std::size_t j = 0; j < cache_.size(); ++j)
        if (!angles::sameAt(cache_[j], other.cache_[j], f))
            return false;
    return true;
}

void CyclicInterpolation::readFrom(const Kr_1_1::SmartPtr<const AttrContainer>& record, const RecordAttributes& attrs)
{
    // A missing record or sub-record makes each attribute below null, which reads as an empty
    // series, 0 or false.
    const AttrContainer* field = record ? record->getContainer(BASIS_FIELD) : nullptr;
    auto attr = [&](uint32_t index) -> const Observer* { return field ? field->getAttribute(index) : nullptr; };

    values_ = attrDoubleVectorValue(attr(attrs.values));
    const int start = attrIntValue(attr(attrs.startCount));
    const int pulses = attrIntValue(attr(attrs.pulsesPerRevolution));
    const int end = attrIntValue(attr(attrs.endCount));
    // Without pulses per revolution the angles are not finite; calculateCorrections reports it.
    const double r = pulses != 0 ? 1.0 / pulses : std::numeric_limits<double>::infinity();
    // Counts become radians: 1024 of 4096 pulses is pi/2. With no pulses, a count of 0 gives NaN
    // and any other count an infinity.
    startAngle_ = r * start * TWO_PI;
    endAngle_ = r * end * TWO_PI;
    enabled_ = attrBoolValue(attr(attrs.enabled));
    calculateCorrections();
}

void CyclicInterpolation::writeTo(const Kr_1_1::SmartPtr<AttrContainer>& record, const RecordAttributes& attrs) const
{
    AttrContainer* field = record ? record->getContainer(BASIS_FIELD) : nullptr;
    if (!field)
        return;
    // The pulses come from the record being written, so the count fits that record's encoder
    // resolution.
    const int pulses = attrIntValue(field->getAttribute(attrs.pulsesPerRevolution));
    // The factor is 1 / 2 pi, the inverse of the conversion in readFrom. Rounding matters because
    // a result just below 1024 would otherwise be cut to 1023.
    const double count = std::round(pulses * startAngle_ * 0.15915494309189535);
    // A start angle that is not finite (no pulses per revolution) leaves the stored count alone.
    if (std::isfinite(count) && std::fabs(count) <= double(std::numeric_limits<int32_t>::max()))
        field->set<int32_t>(attrs.startCount, static_cast<int32_t>(count));
    field->set<std::vector<double>>(attrs.values, values_);
    field->set<bool>(attrs.enabled, enabled_);
}

void Scan2DataAnglesDataAccess::PanTiltXCompensation::readFromScannerParam(
    const Kr_1_1::SmartPtr<const AttrContainer>& record)
{
    readFrom(record, ATTRIBUTES);
}

void Scan2DataAnglesDataAccess::PanTiltXCompensation::writeToScannerParam(
    const Kr_1_1::SmartPtr<AttrContainer>& record) const
{
    writeTo(record, ATTRIBUTES);
}

void Scan2DataAnglesDataAccess::PanTiltYCompensation::readFromScannerParam(
    const Kr_1_1::SmartPtr<const AttrContainer>& record)
{
    readFrom(record, ATTRIBUTES);
}

void Scan2DataAnglesDataAccess::PanTiltYCompensation::writeToScannerParam(
    const Kr_1_1::SmartPtr<AttrContainer>& record) const
{
    writeTo(record, ATTRIBUTES);
}

} // namespace Tz
