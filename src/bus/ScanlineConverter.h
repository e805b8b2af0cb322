#pragma once
// A hardware line into a raw scan line of the ring format: distances in 0.1 mm steps of the
// evaluated distance and phases scaled by the frequency ratios of the sensor data format.
#include "bus/ScanLineBase.h"
#include "bus/ScanLineHw.h"
#include "bus/ScanPtPhaseToDistV5.h"

#include "host/base/BaseNode.h"
#include "host/scanner/ScannerHWBase.h"

#include <vector>

namespace Tz {

class ScanlineConverter {
public:
    // Phase factor F(i) = R(i) x (distanceScale x 16.384 / B) / M(i), with the phase range
    // R(i) = 8e-9 s / r(i) x C (0 for a ratio that rounds to 0 at five decimals), C half the
    // speed of light, B = C / 125 MHz and M(0) = 16384, M(1..5) = 131072; weights W(i) =
    // 10000 / phaseWeights[i] (1 without weights). False, leaving `out` untouched, for a
    // format other than 2 and 3, a zero weight, fewer than six offsets, or a missing line or
    // evaluator.
    static bool convert(Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>> line, ScanLineBase2<RawScanLinePt>& out,
                        const ScanPtPhaseToDistanceEvaluationInterf* evaluator, const std::vector<int>& phaseOffsets,
                        double distanceScale, ScannerHWBase::SensorDataFormat format, double* phaseWeights);

    // The six phase factors F(i) of a format; false for a format other than 2 and 3.
    static bool phaseFactors(ScannerHWBase::SensorDataFormat format, double distanceScale, double (&factors)[6]);
};

} // namespace Tz
