/*
 * Scales a line of hardware points into the integer fields of the output line. Whatever can be
 * refused is checked first; then the encoder range and the reference phases are written, and last
 * the points, whose distance comes from the evaluator and whose phases have their offsets taken
 * off here. One set of factors from phaseFactors serves the reference phases, the point phases
 * and, with its first entry, the distance.
 */
#include "bus/ScanlineConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Tz {

namespace {

constexpr double SPEED_OF_LIGHT_HALF = 149896229.0;  // m/s
constexpr double PERIOD = 8e-9;                      // s
constexpr double BASE_FREQUENCY = 125000000.0;       // Hz
constexpr double PHASE_MODULUS[6] = {16384, 131072, 131072, 131072, 131072, 131072};

constexpr double RATIOS_FORMAT_2[6] = {1.0, 0.125, 0.109375, 0.1171875, 0.1015625, 0.0};
constexpr double RATIOS_FORMAT_3[6] = {1.0, 0.125, 0.109375, 0.0078125, 0.00390625, 0.001953125};

// Truncated toward zero; 0 when the value is not finite or beyond int64.
int64_t truncate(double v) noexcept
{
    // 9.2e18 lies just below 2^63, so the cast that follows stays in range; casting a value
    // outside int64 would be undefined.
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18)
        return 0;
    return static_cast<int64_t>(v);
}

} // namespace

bool ScanlineConverter::phaseFactors(ScannerHWBase::SensorDataFormat format, double distanceScale,
                                     double (&factors)[6])
{
    const double* ratios;
    switch (format) {
    case ScannerHWBase::SENSOR_DATA_FORMAT_2: ratios = RATIOS_FORMAT_2; break;
    case ScannerHWBase::SENSOR_DATA_FORMAT_3: ratios = RATIOS_FORMAT_3; break;
    default: return false;
    }
    const double base = SPEED_OF_LIGHT_HALF / BASE_FREQUENCY;
    for (int i = 0; i < 6; ++i) {
        // The test keeps a zero ratio out of the division and makes its factor 0, so the sixth
        // phase of format 2 comes out as 0. The speed of light cancels against base: ratio 0.125
        // at distanceScale 1 gives 16.384 / (0.125 x 131072) = 0.001.
        const double range = std::round(ratios[i] * 100000.0) == 0.0 ? 0.0 : PERIOD / ratios[i] * SPEED_OF_LIGHT_HALF;
        factors[i] = range * (distanceScale * 16.384 / base) / PHASE_MODULUS[i];
    }
    return true;
}

bool ScanlineConverter::convert(Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>> line, ScanLineBase2<RawScanLinePt>& out,
                                const ScanPtPhaseToDistanceEvaluationInterf* evaluator,
                                const std::vector<int>& phaseOffsets, double distanceScale,
                                ScannerHWBase::SensorDataFormat format, double* phaseWeights)
{
    double f[6];
    if (!line || !evaluator || phaseOffsets.size() < 6 || !phaseFactors(format, distanceScale, f))
        return false;
    double w[6] = {1, 1, 1, 1, 1, 1};
    if (phaseWeights)
        for (int i = 0; i < 6; ++i) {
            if (phaseWeights[i] == 0.0)
                return false;
            w[i] = 10000.0 / phaseWeights[i];
        }
    const size_t n = std::min<size_t>(line->numberOfPoints, line->points.size());
    if (n > size_t(std::numeric_limits<int32_t>::max()))
        return false;

    out.setHorEncoderStart(static_cast<double>(line->horEncoderFrom));
    out.setHorEncoderEnd(static_cast<double>(line->horEncoderTo));
    for (int i = 0; i < 6; ++i)
        out.setRefPhase(i, static_cast<int32_t>(truncate(line->referenceData.getPhase(i) * f[i] * w[i])));
    if (out.getCapacity() != static_cast<int32_t>(n))
        out.setCapacity(static_cast<int32_t>(n));
    out.setNumPoints(static_cast<int32_t>(n));

    ScanPtHwStage1 evaluated;
    RawScanLinePt* target = out.points();
    for (size_t j = 0; j < n; ++j) {
        const ScanPtHwStage0& p = line->points[j];
        evaluator->evaluate(p, evaluated);
        RawScanLinePt& t = target[j];
        t.distance = static_cast<int32_t>(truncate(evaluated.distance * f[0] * 10000.0));
        t.reflectance = p.getReflection();
        for (int i = 0; i < 6; ++i) {
            int64_t phase = int64_t(p.getPhase(i)) - phaseOffsets[i];
            if (phase < 0) {
                // Lifts a negative phase by the fewest whole periods that make it non-negative:
                // -20000 with period 16384 gets (20000 + 16383) / 16384 = 2 periods and becomes
                // 12768.
                const int64_t m = static_cast<int64_t>(PHASE_MODULUS[i]);
                phase += m * ((-phase + m - 1) / m);
            }
            t.phases[i] = static_cast<uint16_t>(truncate(double(phase) * f[i] * w[i]));
        }
    }
    return true;
}

} // namespace Tz
