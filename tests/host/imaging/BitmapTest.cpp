/*
 * Checks the memory layout of BitmapBase and the cases in which rowPointer returns null: a row
 * outside the picture, a bitmap without pixels, and an injected fault.
 */
#include "host/imaging/BitmapBase.h"

#include "host/base/Exceptions.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

using Tz::BitmapBase;

TEST(BitmapBase, RowsArePackedBgrTopToBottom)
{
    BitmapBase bmp(5, 3);
    EXPECT_EQ(bmp.getSize(), Kr_1_1::SVec2d<int>(5, 3));
    // Five pixels of three bytes, with no rounding up to a multiple of four.
    EXPECT_EQ(bmp.getStride(), 15u);
    unsigned char* row0 = bmp.rowPointer(0);
    ASSERT_NE(row0, nullptr);
    for (int y = 0; y < 3; ++y) {
        ASSERT_EQ(bmp.rowPointer(y), row0 + 15 * y);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(bmp.rowPointer(y)[i], 0) << "a new bitmap is black";
    }
    for (int y : {-1, 3, 1000})
        EXPECT_EQ(bmp.rowPointer(y), nullptr) << "row " << y;

    // Pixel (x 4, y 2) written as blue, green, red shows in the OpenCV view.
    unsigned char* px = bmp.rowPointer(2) + 3 * 4;
    px[0] = 10;
    px[1] = 20;
    px[2] = 30;
    EXPECT_EQ(bmp.asMat().at<cv::Vec3b>(2, 4), cv::Vec3b(10, 20, 30));

    EXPECT_EQ(BitmapBase().rowPointer(0), nullptr);
    EXPECT_EQ(BitmapBase(0, 4).rowPointer(0), nullptr);
    EXPECT_THROW(BitmapBase(-1, 4), Tz::InvalidParamsException);
}

TEST(BitmapBase, RowPointerFaultGivesNullThenRecovers)
{
    BitmapBase bmp(2, 4);
    const BitmapBase& cbmp = bmp;
    // Calls one and two pass, three and four fail, and five works again. The const and non-const
    // overloads count together, and row 3 failing, then succeeding, shows that the fault follows
    // the call count, not the row.
    host::testkit::FaultScope fault("bitmap.rowPointer", {.after = 2, .times = 2});
    EXPECT_NE(bmp.rowPointer(0), nullptr);
    EXPECT_NE(cbmp.rowPointer(1), nullptr);
    EXPECT_EQ(bmp.rowPointer(2), nullptr);
    EXPECT_EQ(cbmp.rowPointer(3), nullptr);
    EXPECT_NE(bmp.rowPointer(3), nullptr);
}
