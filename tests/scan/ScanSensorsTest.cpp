// The scan's highest-bit helper of the row code, and the sensor adjustment of a transformation.
#include "scan/Scan2DataBase.h"

#include <gtest/gtest.h>

using Tz::Scan2DataBase;

TEST(ScanSensors, HighestOrderBit)
{
    const struct {
        unsigned long value;
        int bit;
    } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {63, 5}, {64, 6}, {0x80000000ul, 31}, {~0ul, 63}};
    for (const auto& r : rows)
        EXPECT_EQ(Scan2DataBase::getHighestOrderBitFromLong(r.value), r.bit) << r.value;
}
