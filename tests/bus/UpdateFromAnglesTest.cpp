// Fitting a view definition to the scanner's encoder before a scan, and the estimates stored
// with it, against fresh encoder angle mappers of the updated record.
#include "core/UpdateScanViewDependentValues.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"

#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <numbers>

using host::scanner::RecordBuilder;
using Kr_1_1::SmartPtr;
using Tz::UpdateScanViewDependentValues;

namespace {

SmartPtr<const Tz::CmosCameraField> cameraOf(const SmartPtr<Tz::ScannerParam>& record)
{
    return record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD);
}

// Builds the mappers from the record as it stands at the call. Calling this after an update
// therefore gives a reference that shares no state with the ScannerHW the update worked on.
Tz::EncoderAngleMappers freshMappers(const SmartPtr<Tz::ScannerParam>& record)
{
    return Tz::EncoderAngleMappers(SmartPtr<const Tz::ScannerHW>(new Tz::ScannerHW(record)));
}

} // namespace

TEST(UpdateFromAngles, NothingUnlessEnabledWithATriggerMode)
{
    // Each round leaves one condition unmet: first the argument is false while attribute 1001 is
    // 1, then the argument is true while the attribute is 0. Either alone must stop the update.
    for (const bool enabled : {false, true}) {
        auto record = RecordBuilder::v6().set(4, 1001, enabled ? 0 : 1).size(10, 20).build();
        // The copy has to be taken before the update, because the view and the hardware object
        // write through to this same record.
        const SmartPtr<Tz::ScannerParam> before(static_cast<Tz::ScannerParam*>(record->duplicate()));
        Tz::ScannerHW hw(record);
        Tz::ScanViewDef view(record);
        UpdateScanViewDependentValues values;
        values.updateFromAngles(&view, &hw, cameraOf(record), enabled, false, false);
        EXPECT_EQ(Tz::AttrContComparerMarkDiffs::countDifferences(*record, *before), 0) << enabled;
        EXPECT_EQ(values.getFileSize(), 0.0);
        EXPECT_EQ(values.getScanTime(), 0.0);
    }
    UpdateScanViewDependentValues values;
    // Null pointers are accepted even with the update enabled, and the estimates stay at 0.
    values.updateFromAngles(nullptr, nullptr, nullptr, true, false, false);
    EXPECT_EQ(values.getFileSize(), 0.0);
}

TEST(UpdateFromAngles, FitsRowsColumnsAndFirstRowsToTheEncoder)
{
    // The record's first rows were never computed: the rows are sized with the new ones.
    auto record = RecordBuilder::v6().oversample(3).set(2, 1005, 1).triggerOffset(0.01).size(0, 2001).build();
    record->getContainer(Tz::ScannerParam::CAMERA_FIELD)->set<int32_t>(52, 3);
    Tz::ScannerHW hw(record);
    Tz::ScanViewDef view(record);
    UpdateScanViewDependentValues values;
    values.updateFromAngles(&view, &hw, cameraOf(record), true, /*keepColumns=*/true, false);

    // Keeping the columns does not mean leaving them as they are: 2001 is a multiple of 3 but odd,
    // and 1998 is a multiple of 3 and even.
    EXPECT_EQ(view.getNumCols(), 1998);
    const auto fresh = freshMappers(record);
    EXPECT_EQ(view.getNumRows(), fresh.getRowToTheta()->suggestNumRows(&view));
    // The row count must divide by the oversampling of 3 set in the record.
    EXPECT_EQ(view.getNumRows() % 3, 0);
    EXPECT_GT(view.getNumRows(), 0);

    uint32_t first[2] = {0, 0};
    // The expected indices are worked out apart from the update, using the record's own trigger
    // offset of 0.01.
    Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(fresh.getMirrorEncoderCalib(), 1, 0.01, first, true);
    EXPECT_EQ(hw.getEncoderIndexOfFirstRow(0), first[0]);
    EXPECT_EQ(hw.getEncoderIndexOfFirstRow(1), first[1]);
    uint32_t firstRow = 0, lastRow = 0;
    // Of the range of rows that encloses the view's angles, the lower end is what the view has to
    // store as its offset.
    fresh.getRowToTheta()->computeIncludingRowRange(view.getRowStartAngle(), view.getRowEndAngle(), firstRow,
                                                    lastRow);
    EXPECT_EQ(view.getOffsetOfFirstSavedRow(), firstRow);

    const Tz::ScanDurationParams params(2);
    // Exact equality is possible because both sides run the same estimate on the same values. The
    // angle range must be read after the update, which may have changed it.
    EXPECT_EQ(values.getScanTime(), UpdateScanViewDependentValues::estimateScanTime(&hw, view.getColAngleRange(), params));
    EXPECT_EQ(values.getColorScanTime(),
              UpdateScanViewDependentValues::estimateExtraScanTimeColorV6(
                  SmartPtr<const Tz::ScanViewDef>(new Tz::ScanViewDef(record)), cameraOf(record), params));
    // A fixed number catches a change in the estimate itself, which the comparison above would
    // miss since both of its sides would move together.
    EXPECT_NEAR(values.getColorScanTime(), 297.87672, 1e-9);

    // Without oversampling the record gets 1, and the columns come from the angles.
    auto plain = RecordBuilder::v6().oversample(0).build();
    Tz::ScannerHW plainHw(plain);
    Tz::ScanViewDef plainView(plain);
    values.updateFromAngles(&plainView, &plainHw, cameraOf(plain), true, false, false);
    EXPECT_EQ(plainHw.getOversample(), 1);
    EXPECT_EQ(plainView.getNumCols(), freshMappers(plain).getRowToTheta()->suggestNumCols(&plainView));
}

TEST(UpdateFromAngles, StoresTheFileSizeToHundredths)
{
    // Row angles the converter sizes to 1000 rows, once the first rows are known.
    auto build = [](double end) {
        auto r = RecordBuilder::v6().rowAngles(0.0, end).size(0, 2000).build();
        uint32_t first[2] = {0, 0};
        // The indices must be in the record before anyone asks for a row count, since the mappers
        // made later read them from there. The short-lived ScannerHW objects below write them
        // through.
        Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(freshMappers(r).getMirrorEncoderCalib(), 1, 0.0, first,
                                                          false);
        Tz::ScannerHW(r).setEncoderIndexOfFirstRow(0, first[0]);
        Tz::ScannerHW(r).setEncoderIndexOfFirstRow(1, first[1]);
        return r;
    };
    double end = 0.0;
    // Searches for an end angle that gives exactly 1000 rows. 0.0 means not found yet, which works
    // because the candidates are all positive, and the first hit ends the loop.
    for (int k = 0; k < 400 && end == 0.0; ++k) {
        // 1000 / 40000 of a full turn is about 0.1571 rad, and the factor moves it from 0.97 up to
        // 1.0498 times that in steps of 0.0002.
        const double candidate = 1000.0 / 40000.0 * 2 * std::numbers::pi * (0.97 + k * 0.0002);
        auto r = build(candidate);
        const Tz::ScanViewDef v(r);
        if (freshMappers(r).getRowToTheta()->suggestNumRows(&v) == 1000)
            end = candidate;
    }
    ASSERT_NE(end, 0.0);
    for (const auto& [flag, size] : {std::pair{false, 9.2}, {true, 7.58}}) {
        // A new record for each flag, because the update of the previous round changed its own.
        auto record = build(end);
        Tz::ScannerHW hw(record);
        Tz::ScanViewDef view(record);
        UpdateScanViewDependentValues values;
        values.updateFromAngles(&view, &hw, cameraOf(record), true, true, flag);
        EXPECT_EQ(view.getNumRows(), 1000);
        EXPECT_EQ(view.getNumCols(), 2000);
        // 9.2 and 7.58 have no exact binary form, so the comparison allows the few last-place
        // units of EXPECT_DOUBLE_EQ. Rows and columns are equal in both rounds, which leaves the
        // flag as the cause of the difference.
        EXPECT_DOUBLE_EQ(values.getFileSize(), size) << flag;
    }
}
