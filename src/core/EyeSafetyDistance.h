#pragma once
// The distance from the scanner within which its laser beam is not yet eye-safe, as a pair
// (first, second distance). Sensors from type 10 on look it up in a table by resolution
// (trigger subsampling) and speed (measurement rate over its base); older sensors compute it
// from laser power, vertical encoder steps and trigger subsampling, both values the same.
// (-1, -1) when the record gives no usable answer; sensor types 12 to 24 give (0, 0).
#include "core/LibraryClass.h"

#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"

#include <map>

namespace Tz {

class EyeSafetyDistance : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    // Builds the table.
    EyeSafetyDistance();

    static Kr_1_1::SVec2d<double> calculateEyeSafetyDistance(const Kr_1_1::SmartPtr<const ScannerParam>& record);

    // key: {resolution key, speed key}.
    Kr_1_1::SVec2d<double> calculateEyeSafetyDistanceV6(int sensorType, Kr_1_1::SVec2d<int> key) const;

    // The older sensors' distance. The horizontal angle range and the measurement rate are
    // not used. Each of its two iterations gives up after 10,000 steps, and then, as for a
    // result that is not finite, the answer is -1.
    static double CalculateEyeSafetyDistanceExt(double horAngleRange, double inverseTriggerSubsample,
                                                double laserPower, double measurementRate, int vertEncoderSteps);

    static constexpr int MAX_ITERATION_STEPS = 10000;

protected:
    using SpeedMap = std::map<int, Kr_1_1::SVec2d<double>>;

    Kr_1_1::SVec2d<double> calculateEyeSafetyDistanceV6_2(const SpeedMap& speeds, int speedKey) const;
    void initV6();

private:
    std::map<int, SpeedMap> v6Table_;
};

} // namespace Tz
