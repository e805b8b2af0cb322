// A raw load with the scan-half displacement compensation in its record: each half's
// distances move by that half's correction, the same with one and four loading threads.
#include "calib/distance/ScanHalfDisplCompensation.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tz {
namespace {

// Set 1 stores +0.002, set 2 -0.002, over every angle and distance of the room.
void withScanHalfData(ScannerParam& record, bool enabled)
{
    // Both correction sets are stored whatever `enabled` says, so the two recordings of the test
    // differ in field 276 and not in their tables.
    AttrContainer& f = *record.getContainer(ScannerParam::SENSOR_FIELD);
    const std::vector<double> angles{-4.0, 4.0}, distances{0.0, 1000.0};
    f.set<std::vector<double>>(279, distances);
    f.set<std::vector<double>>(280, angles);
    // One value for each of the 2 x 2 pairs of angle and distance. As the four are equal, the
    // correction doesn't depend on which of them a point falls between.
    f.set<std::vector<double>>(281, std::vector<double>(4, 0.002));
    f.set<std::vector<double>>(282, distances);
    f.set<std::vector<double>>(283, angles);
    f.set<std::vector<double>>(284, std::vector<double>(4, -0.002));
    f.set<bool>(276, enabled);
    f.set<bool>(277, false);
    f.set<bool>(278, true);
}

// The settings scope must be open before the scan is made and loaded, and it ends on return while
// the scan lives on. The result is checked with EXPECT because ASSERT can't be used in a function
// that returns a value.
Kr_1_1::SmartPtr<Scan2DataBase> load(const kelvo::test::RawScanFixture& f, int threads)
{
    auto s = host::testkit::makeAppSettings();
    s->set<int32_t>(1001, threads);
    host::testkit::AppSettingsScope settings(s);
    auto scan = kelvo::test::makeFixtureScan(f);
    EXPECT_EQ(scan->loadData(0), 0);
    return scan;
}

TEST(ScanHalfDisplLoad, EachHalfMovesByItsOwnCorrection)
{
    kelvo::test::TempFolder on, off;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 40;
    o.pointsPerHalfLine = 60;
    o.editRecord = [](ScannerParam& r) { withScanHalfData(r, true); };
    const auto withData = kelvo::test::makeRawScanFolder(on.str(), o);
    // The other options are kept, so the second folder has the same lines and points and can serve
    // as the reference for the first.
    o.editRecord = [](ScannerParam& r) { withScanHalfData(r, false); };
    const auto without = kelvo::test::makeRawScanFolder(off.str(), o);

    const auto reference = load(without, 1);
    const auto one = load(withData, 1);
    const auto four = load(withData, 4);
    const auto comp = one->getDistCalib()->getCompensation(CompensationBase::SCAN_HALF_DISPL_COMPENSATION);
    const auto* half = dynamic_cast<const ScanHalfDisplCompensation*>(comp.get());
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->getNumColumnBits(), static_cast<size_t>(withData.cols));
    int first = 0, second = 0, wrong = 0;
    for (int c = 0; c < withData.cols; ++c) {
        const bool isFirst = half->isFirstHalfColumn(static_cast<size_t>(c));
        for (int r = 0; r < withData.rows; ++r) {
            const double d = reference->getDistance(r, c);
            // A cell without a distance has nothing to correct, so it counts for neither half.
            if (d == 0.0)
                continue;
            (isFirst ? first : second)++;
            // A distance of 10 must become 9.998 in a first-half column and 10.002 in a
            // second-half one.
            const double expect = d + (isFirst ? -0.002 : 0.002);
            // The correction is allowed a rounding error, but four threads must give exactly the
            // value one thread gives.
            if (std::fabs(one->getDistance(r, c) - expect) > 1e-5 || four->getDistance(r, c) != one->getDistance(r, c))
                if (wrong++ < 3)
                    ADD_FAILURE() << r << "," << c << ": " << d << " -> " << one->getDistance(r, c) << " / "
                                  << four->getDistance(r, c);
        }
    }
    // Without these two checks the test would pass if one half had no measured cell.
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace Tz
