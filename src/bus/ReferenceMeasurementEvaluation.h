#pragma once
// The reference phases and the mean reference reflectance of one scan line, from the points at
// both of its ends (measured on the internal reference target).
#include "bus/ScanPtHw.h"

#include <cstdint>
#include <vector>

namespace Tz {

class ReferenceMeasurementEvaluation {
public:
    static constexpr int NUM_PHASES = 6;
    static constexpr double FINE_PERIOD = 16384.0;
    static constexpr double COARSE_PERIOD = 131072.0;

    ReferenceMeasurementEvaluation() = default;

    // Uses the first and the last k = n * f / 2 points (f = fraction limited to [0, 1]):
    // per phase the cyclic mean over those points, and the mean of their reflectances (both 0
    // when no point is used).
    void evaluateRefPhasesOfScanline(const std::vector<ScanPtHwStage0>& points, double fraction);
    void reset();

    // Index 0 the fine phase, 1 to 5 the coarse phases (times 512); each in [0, period).
    const std::vector<double>& getRefPhases() const noexcept { return refPhases; }
    uint16_t getRefReflection() const noexcept { return refReflection; }

private:
    std::vector<double> refPhases = std::vector<double>(NUM_PHASES, 0.0);
    uint16_t refReflection = 0;
};

} // namespace Tz
