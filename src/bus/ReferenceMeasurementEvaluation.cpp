/*
 * Averages the points at both ends of a scan line into one reference value per phase and one mean
 * reflectance. Each phase has its own cyclic accumulator, with the fine period for index 0 and the
 * coarse period for the rest, because a plain mean of values on either side of the wrap would land
 * far from both. The results stay in the object until the next evaluation or reset().
 */
#include "bus/ReferenceMeasurementEvaluation.h"

#include "bus/StatisticValSetCyclic.h"

#include <array>
#include <cmath>

namespace Tz {

void ReferenceMeasurementEvaluation::evaluateRefPhasesOfScanline(const std::vector<ScanPtHwStage0>& points,
                                                                 double fraction)
{
    std::array<StatisticValSetCyclic<double>, NUM_PHASES> phases;
    phases[0] = StatisticValSetCyclic<double>(FINE_PERIOD);
    for (int i = 1; i < NUM_PHASES; ++i)
        phases[static_cast<size_t>(i)] = StatisticValSetCyclic<double>(COARSE_PERIOD);

    // NaN counts as 0.
    const double f = fraction > 1.0 ? 1.0 : (fraction > 0.0 ? fraction : 0.0);
    const size_t n = points.size();
    // Truncation keeps k at or below n / 2, so the two ends never share a point: 1000 points at
    // 0.1 give 50 from each end, and 5 points at 1.0 give 2, leaving out the middle one.
    const auto k = static_cast<size_t>(static_cast<double>(n) * f / 2.0);
    uint64_t reflectanceSum = 0;
    uint64_t count = 0;
    for (size_t index = 0; index < k; ++index) {
        const ScanPtHwStage0& head = points[index];
        const ScanPtHwStage0& tail = points[n - 1 - index];
        for (int i = 0; i < NUM_PHASES; ++i) {
            StatisticValSetCyclic<double>& s = phases[static_cast<size_t>(i)];
            s.add(head.getPhase(i));
            s.add(tail.getPhase(i));
        }
        reflectanceSum += uint64_t(head.getReflection()) + tail.getReflection();
        count += 2;
    }
    for (int i = 0; i < NUM_PHASES; ++i) {
        StatisticValSetCyclic<double>& s = phases[static_cast<size_t>(i)];
        s.finish();
        refPhases[static_cast<size_t>(i)] = s.count > 0 ? s.getMean() : 0.0;
    }
    refReflection = count > 0 ? static_cast<uint16_t>(reflectanceSum / count) : 0;
}

void ReferenceMeasurementEvaluation::reset()
{
    refPhases.assign(NUM_PHASES, 0.0);
    refReflection = 0;
}

} // namespace Tz
