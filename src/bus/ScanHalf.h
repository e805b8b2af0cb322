#pragma once
// Which half of a scan a row, column or angle belongs to.
#include <cstdint>

namespace Tz {

// 0 is the first half; every other value counts as the second. Operations that index a
// two-element array by the half expect 0 or 1.
enum ScanHalf : int32_t {
    FIRST_SCAN_HALF = 0,
    SECOND_SCAN_HALF = 1,
};

} // namespace Tz
