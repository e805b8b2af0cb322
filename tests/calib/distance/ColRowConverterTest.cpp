// The scan line image's pixels and the scan's cells.
#include "calib/distance/ColRowConverter.h"

#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

using Tz::ColRowConverter;

TEST(ColRowConverter, BothWays)
{
    const ColRowConverter c(0, 4, 20, 9);
    const struct {
        cv::Point pixel;
        int half, row, col;
    } cases[] = {
        {{2, 0}, 1, 3, 12},
        {{2, 3}, 1, 0, 12},
        {{2, 4}, 0, 0, 2},
        {{2, 7}, 0, 3, 2},
    };
    for (const auto& k : cases) {
        const ColRowConverter::ScanHalfCoordinate h = c.toScanHalfCoordinate(k.pixel);
        EXPECT_EQ(h.half, k.half);
        EXPECT_EQ(h.row, k.row);
        EXPECT_EQ(h.col, k.col);
        EXPECT_EQ(c.toCoordinate(h), k.pixel);
    }
    // Any half but 0 is the second.
    EXPECT_EQ(c.toCoordinate({static_cast<Tz::ScanHalf>(7), 3, 12}), cv::Point(2, 0));

    // The inverse on every pixel of a 2N x W image, with a start column.
    const int n = 13, w = 37;
    const ColRowConverter d(5, n, 2 * (w + 5), w + 4);
    for (int y = 0; y < 2 * n; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Point p(x, y);
            const ColRowConverter::ScanHalfCoordinate h = d.toScanHalfCoordinate(p);
            ASSERT_GE(h.row, 0);
            ASSERT_LT(h.row, n);
            ASSERT_EQ(h.half == Tz::FIRST_SCAN_HALF, y >= n);
            ASSERT_EQ(d.toCoordinate(h), p);
        }
    EXPECT_EQ(d.getStartCol(), 5);
    EXPECT_EQ(d.getIndexEndFirstHalf(), w + 4);

    // Without a scan or with a negative start column every field is 0.
    const ColRowConverter none(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(), 3);
    EXPECT_EQ(none.getNumRows(), 0);
    EXPECT_EQ(none.getStartCol(), 0);
    const Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> uncalibrated(new Tz::Scan2DataXYZ());
    const ColRowConverter negative(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(uncalibrated.get()), -1);
    EXPECT_EQ(negative.getNumCols(), 0);
    EXPECT_EQ(negative.getIndexEndFirstHalf(), 0);
}
