#pragma once
// Tokens of the scan key table that the stored streams and the keyword blocks use.
#include <cstdint>

namespace Tz {

struct StreamKeys {
    enum : uint32_t {
        SCAN_VIEW_DEF = 1,
        SCAN_VIEW_DEF_EX1 = 2,
        SCAN_HARDWARE = 3,
        SCAN_HARDWARE_EX1 = 4,
        SCAN_HARDWARE_EX2 = 5,
        SCAN_HARDWARE_EX3 = 6,
        SCAN_HARDWARE_EX4 = 7,
        SCAN_HARDWARE_EX5 = 8,
        SCAN_HARDWARE_EX6 = 9,
        SCAN_HARDWARE_EX7 = 10,
        SCAN_STATUS = 11,
        SCAN_OPERATOR = 12,
        SCAN_OPERATION = 13,
        REFL_STAT = 14,
        DIST_STAT = 15,
        DATA_RECT = 16,
        SCAN_INFO = 17,
        STORAGE_DIST_FACT = 18,
        DATA_MODE = 19,
        DIST_DATA_FORMAT = 20,
        // No key in the table: a value under it is never written, and a reader never meets it.
        NORMAL_DATA_FORMAT = 21,
        COLOR_DATA_FORMAT = 22,
        SCAN_PARAMETER = 23,
        BLOCK = 24,
    };
};

// The data mode after a distance stream's stored "DataMode" s met the scan's current mode c:
// s, with bit 2 set when c has it; bit 0 set and bit 1 cleared when c has bit 0; bit 3 as
// stored; bit 4 set when s has bit 3, else c's bit 4 when c and s agree in it, else the inverse
// of c's bit 3.
int mergeStoredDataMode(int stored, int current) noexcept;

} // namespace Tz
