/*
 * Computes a pair of eye-safety distances from a scanner parameter record, with {-1, -1} for
 * "cannot be determined". Sensor types from 10 up are looked up by resolution and speed in a fixed
 * table, with fallbacks for keys it lacks; older types go through a numeric iteration that yields
 * one value for both distances. The table's distances are rounded up to tenths on the way out, so
 * callers get no smaller figure than the table holds.
 */
#include "core/EyeSafetyDistance.h"

#include "host/model/Models.h"
#include "host/scanner/ScannerViews.h"

#include <array>
#include <cmath>
#include <limits>

namespace Tz {

KELVO_CLASS_DEFINE(EyeSafetyDistance, Kr_1_1::BaseNode, "EyeSafetyDistance")

namespace {

using Distances = Kr_1_1::SVec2d<double>;

// Negative, so that it cannot be mistaken for the real answer {0, 0} that some sensor types get.
constexpr Distances NONE{-1.0, -1.0};

struct Row {
    int resolution;
    int speed;
    double first;
    double second;
};

// Resolution key = trigger subsampling, speed key = measurement rate / base rate.
constexpr std::array<Row, 24> V6_ROWS = {{
    {1, 1, 29.350739, 16.14443},   {1, 2, 20.220118, 10.824085}, {1, 4, 12.466272, 6.219453},
    {1, 8, 7.424211, 3.572207},    {2, 1, 20.220118, 8.238147},  {2, 2, 12.466272, 5.414411},
    {2, 4, 7.424211, 3.109788},    {2, 8, 4.414818, 1.786106},   {4, 1, 12.466272, 4.119584},
    {4, 2, 7.424211, 2.707229},    {4, 4, 4.414818, 1.554895},   {4, 8, 2.625075, 0.265197},
    {5, 1, 10.557905, 3.295678},   {5, 2, 6.280475, 2.165784},   {5, 4, 3.734489, 1.243916},
    {8, 1, 7.424211, 2.059803},    {8, 2, 4.414818, 1.353615},   {8, 4, 2.625075, 0.13265},
    {10, 1, 6.280475, 1.647843},   {10, 2, 3.734489, 0.684653},  {16, 1, 4.414818, 0.827869},
    {16, 2, 2.625075, 0.1},        {20, 1, 3.734489, 0.342349},  {32, 1, 2.625075, 0.1},
}};

void logError(const Kr_1_1::String& text, int line)
{
    Models::appendLogMsgExt(text, 1, "TzEyeSafetyDistance", line,
                            "Tz::EyeSafetyDistance::calculateEyeSafetyDistanceV6");
}

// Up to the next tenth; a whole tenth stays.
double ceilTenth(double v)
{
    // 6.219453 becomes 62.19453, is cut to 62, raised to 63 and returned as 6.3. Negative values
    // need no raise, because cutting toward zero already moves them up: -0.25 gives -0.2.
    const double t = v * 10.0;
    double k = std::trunc(t);
    if (k != t && v >= 0.0)
        k += 1.0;
    return k * 0.1;
}

Distances ceilTenths(const Distances& d) { return {ceilTenth(d.x), ceilTenth(d.y)}; }

// Up to the next tenth; a whole tenth goes up one more.
double nextTenth(double v) { return std::round(v * 10.0 + 0.5) * 0.1; }

Kr_1_1::SmartPtr<ScannerParam> copyOf(const ScannerParam& record)
{
    // Gives the views a record that is not const, while the caller's stays untouched.
    return Kr_1_1::SmartPtr<ScannerParam>(static_cast<ScannerParam*>(record.duplicate(Kr_1_1::CREATE_DEFAULT)));
}

} // namespace

EyeSafetyDistance::EyeSafetyDistance() { initV6(); }

void EyeSafetyDistance::initV6()
{
    // The rows become a map of resolutions, each holding a map of speeds; try_emplace would keep
    // the first of two rows with equal keys.
    for (const Row& r : V6_ROWS)
        v6Table_[r.resolution].try_emplace(r.speed, r.first, r.second);
}

Distances EyeSafetyDistance::calculateEyeSafetyDistance(const Kr_1_1::SmartPtr<const ScannerParam>& record)
{
    if (!record)
        return NONE;
    const Kr_1_1::SmartPtr<ScannerParam> copy = copyOf(*record);
    const ScannerHW hw(copy);
    const int sensorType = hw.getSensorType();
    if (sensorType >= 10) {
        // A base rate of 0 or less, or a rate that makes no whole speed key, has no table row.
        const double base = hw.getMeasurementRateBase();
        // Written as a negation so that NaN is refused too.
        if (!(base > 0.0))
            return NONE;
        const double speed = std::round(hw.getMeasurementRate() / base);
        // Checked before the cast, since converting a NaN or an out-of-range double to int is
        // undefined. A rate of 1.9 times the base rounds to speed key 2.
        if (!(speed >= std::numeric_limits<int>::min() && speed <= std::numeric_limits<int>::max()))
            return NONE;
        const EyeSafetyDistance table;
        return table.calculateEyeSafetyDistanceV6(sensorType, {hw.getTriggerSubsample(), static_cast<int>(speed)});
    }
    // No subsampling would mean an infinite distance, no vertical steps a false "eye-safe".
    const int subsample = hw.getTriggerSubsample();
    const int steps = hw.getVertEncoderSteps();
    if (subsample <= 0 || steps <= 0)
        return NONE;
    const ConstScanViewDef view(copy);
    const ScannerStatus status(copy);
    // The subsampling goes in as a fraction: 4 becomes 0.25.
    const double d = CalculateEyeSafetyDistanceExt(view.getColEndAngle() - view.getColStartAngle(),
                                                   1.0 / subsample, status.getLaserPower(),
                                                   hw.getMeasurementRate(), steps);
    return {d, d};
}

Distances EyeSafetyDistance::calculateEyeSafetyDistanceV6(int sensorType, Kr_1_1::SVec2d<int> key) const
{
    if (sensorType <= 9) {
        Kr_1_1::String text(L"EyeSafetyDistance::calculateEyeSafetyDistanceV6 was called for a sensor prior to V6: ");
        text += sensorType;
        logError(text, __LINE__);
        return NONE;
    }
    // These types get zero whatever the key is; types 10, 11 and those above 24 go on to the
    // table.
    if (sensorType >= 12 && sensorType <= 24)
        return {0.0, 0.0};
    // A known resolution settles the matter here, even if its speed is missing; the speed fallback
    // then stays within that resolution.
    if (const auto it = v6Table_.find(key.x); it != v6Table_.end())
        return calculateEyeSafetyDistanceV6_2(it->second, key.y);

    logError(Kr_1_1::String::format("calculateEyeSafetyDistanceV6 called with unknown setting: sensorType=%d, "
                                    "resolutionSpeedKey = {x=%d, y=%d}",
                                    sensorType, key.x, key.y),
             __LINE__);
    // A key of 12 uses the row for 8, and 40 the row for 32. From 64 up the power has no row, and
    // the search goes on to the smallest resolution below.
    if (key.x > 2) {
        // The largest power of two not above x; a key that is itself such a power takes the
        // next lower one.
        int p = static_cast<int>(std::lround(std::exp2(std::floor(std::log2(static_cast<double>(key.x))))));
        if (p == key.x && (p == 4 || p == 8 || p == 16 || p == 32))
            p /= 2;
        if (const auto it = v6Table_.find(p); it != v6Table_.end())
            return calculateEyeSafetyDistanceV6_2(it->second, key.y);
    }
    // Reached for keys of 0 or less and for powers without a row. Resolution 1 has the table's
    // largest distances at each speed, so this fallback errs on the long side.
    const auto smallest = v6Table_.upper_bound(0);
    if (smallest == v6Table_.end() || smallest->first != 1)
        return NONE;
    return calculateEyeSafetyDistanceV6_2(smallest->second, key.y);
}

Distances EyeSafetyDistance::calculateEyeSafetyDistanceV6_2(const SpeedMap& speeds, int speedKey) const
{
    if (const auto it = speeds.find(speedKey); it != speeds.end())
        return ceilTenths(it->second);
    // The nearest speed below.
    const Distances* best = nullptr;
    // 64 bits wide, because subtracting from a speed key near the lowest int would overflow 32
    // bits.
    int64_t bestDiff = 0;
    for (const auto& [speed, d] : speeds) {
        const int64_t diff = int64_t{speedKey} - speed;
        // Key 3 differs from the speeds 1, 2, 4 and 8 by 2, 1, -1 and -5, so speed 2 is taken.
        // Distances in the table shrink as speed grows, so a slower entry gives the longer
        // distance. A key below 1 finds nothing and ends in NONE.
        if (diff > 0 && (!best || diff < bestDiff)) {
            best = &d;
            bestDiff = diff;
        }
    }
    return best ? ceilTenths(*best) : NONE;
}

double EyeSafetyDistance::CalculateEyeSafetyDistanceExt(double, double s, double laserPower, double, int n)
{
    const double P = laserPower == 0.0 || std::isnan(laserPower) ? 0.01 : laserPower;
    // Needs n and s to be non-zero, which the caller checks beforehand. With n = 48000 and s =
    // 0.25, a is 10.
    const double a = 120000.0 / (n * s);
    // The share of g that passes a 0.007 aperture is (g k) / D^2.
    constexpr double k = 0.007 * 0.007;
    const auto passing = [&](double x, double g) {
        // D passes 0.007 once x exceeds about 16; up to there the full power P counts. At x = 36,
        // D is 0.012 and the share is (7/12)^2, about 0.34 of g.
        const double D = (x * 0.000125) * 2.0 + 0.003;
        return D > 0.007 ? (g * k) * (1.0 / D) * (1.0 / D) : P;
    };

    // The starting values of f and e lie far from d and g, so the loop runs at least once.
    double d = 1.0, f = -1.0, e = -1.0, g = P;
    int steps = 0;
    while (std::abs(f - d) > 0.001 || std::abs(e - g) > 1e-5) {
        // Bounds an iteration that does not settle. If the values turn to NaN, the comparisons are
        // false and the loop ends by itself; the check on the final result catches that.
        if (++steps > MAX_ITERATION_STEPS)
            return -1.0;
        // Each round takes nine tenths of the newest estimate and one tenth of the old to damp
        // swings. The order matters, as every line uses the value just updated above it.
        f = 0.1 * f + 0.9 * d;
        e = passing(f, g);
        g = 0.1 * e + 0.9 * g;
        d = (g * g) * (g * g) * (1444063415.9957335 / a);
    }
    const double r1 = nextTenth(d);

    // The second solution carries on with the g left by the first loop. Here the distance grows
    // linearly with g instead of with its fourth power, and the tolerance on g is ten times wider.
    double l = 1.0, o = -1.0, m = -1.0;
    steps = 0;
    while (std::abs(o - l) > 0.001 || std::abs(m - g) > 1e-4) {
        if (++steps > MAX_ITERATION_STEPS)
            return -1.0;
        o = 0.1 * o + 0.9 * l;
        m = passing(o, g);
        g = 0.1 * m + 0.9 * g;
        l = (5591.961412828499 / a) * g;
    }
    const double r2 = nextTenth(l);

    // The first solution holds below a limit that depends on a, about 8.84 for a = 10; from there
    // on the second is taken. A NaN in r1 also selects r2.
    const double r = r1 < 88.41941282883076 / a ? r1 : r2;
    return std::isfinite(r) ? r : -1.0;
}

} // namespace Tz
