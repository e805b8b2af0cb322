#pragma once
// The scanner hardware's enumerations that decoding code passes around: how the phases of a
// point combine into a distance, and which modulation frequencies the sensor's data carries.
// Both enumerations have a fixed 32-bit type, so any other value may be stored and is
// handled by the callers as "unknown".
#include <cstdint>

namespace Tz {

class ScannerHWBase {
public:
    enum DistanceEvaluationType : int32_t {
        // Fine phase and four coarse phases of the 12 MHz sensors.
        DISTANCE_EVALUATION_12MHZ = 0,
        // Fine phase and five coarse phases, all six taking part.
        DISTANCE_EVALUATION_V7_SIX_PHASES = 1,
        // The same phases, the first five taking part.
        DISTANCE_EVALUATION_V7_FIVE_PHASES = 2,
        // The same phases, the first four taking part.
        DISTANCE_EVALUATION_V7_FOUR_PHASES = 3,
    };

    enum SensorDataFormat : int32_t {
        // Coarse phase ratios 1/8, 7/64, 15/128, 13/128 (no sixth phase).
        SENSOR_DATA_FORMAT_2 = 2,
        // Coarse phase ratios 1/8, 7/64, 1/128, 1/256, 1/512.
        SENSOR_DATA_FORMAT_3 = 3,
    };
};

} // namespace Tz
