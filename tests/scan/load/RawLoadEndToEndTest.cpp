// A raw scan folder loaded end to end: every cell equals what the stream reader and a
// reference line worker give for the folder, the statistics equal a plain loop, and one or
// four loading threads give the same scan.
#include "host/model/PointSet.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stats/StatisticValLimits.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tz {
namespace {

using kelvo::test::RawScanFixture;

// Puts the thread count under attribute 1001 of the settings the test kit makes. The settings act
// on a load only once loadWith has placed them in a scope.
Kr_1_1::SmartPtr<AttrContainer> settingsWithThreads(int threads)
{
    auto s = host::testkit::makeAppSettings();
    s->set<int32_t>(1001, threads);
    return s;
}

// What one load leaves behind. The result starts at -1, so a load that never ran cannot pass for
// the success code 0.
struct Loaded {
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    int result = -1;
};

// Makes the fixture's scan and loads it while the settings scope is alive, so the thread count
// applies to the whole load. The scope ends on return, and the scan lives on through its smart
// pointer.
Loaded loadWith(const RawScanFixture& f, int threads)
{
    host::testkit::AppSettingsScope settings(settingsWithThreads(threads));
    Loaded l;
    l.scan = kelvo::test::makeFixtureScan(f);
    l.result = l.scan->loadData(0);
    return l;
}

// Reference statistics built one value at a time. The first value becomes both minimum and
// maximum, so the starting zeros never leak in: 5 then 3 gives 3 and 5, where a plain min against
// the initial 0 would give 0. The mean is sum over count and needs at least one value.
struct PlainStats {
    uint64_t count = 0;
    double sum = 0.0, minimum = 0.0, maximum = 0.0;
    void add(double v)
    {
        minimum = count == 0 ? v : std::min(minimum, v);
        maximum = count == 0 ? v : std::max(maximum, v);
        sum += v;
        ++count;
    }
};

class RawLoadEndToEnd : public ::testing::Test {
protected:
    // Both tests load from one folder, which is written once here. The folder must exist first,
    // because the fixture is written into it.
    static void SetUpTestSuite()
    {
        folder = new kelvo::test::TempFolder();
        fixture = new RawScanFixture(kelvo::test::makeRawScanFolder(folder->str(), {}));
    }
    // Deletes in the reverse order of the set-up, so the folder goes last.
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }
    static kelvo::test::TempFolder* folder;
    static RawScanFixture* fixture;
};
kelvo::test::TempFolder* RawLoadEndToEnd::folder = nullptr;
RawScanFixture* RawLoadEndToEnd::fixture = nullptr;

TEST_F(RawLoadEndToEnd, EveryCellAsTheReferenceWorkerGivesIt)
{
    const RawScanFixture& f = *fixture;
    // A fixture without data streams would leave the comparison below with nothing to prove.
    ASSERT_GT(f.streams, 0u);
    const Loaded l = loadWith(f, 1);
    ASSERT_EQ(l.result, 0);
    const Scan2DataBase& s = *l.scan;
    ASSERT_TRUE(s.hasValidData());
    EXPECT_EQ(s.sizeCols(), f.cols);
    EXPECT_EQ(s.sizeRows(), f.rows);
    EXPECT_EQ(s.loadedColumnCount.load(), f.cols);
    EXPECT_EQ(s.signatureRevision, 0);

    PlainStats refl, reflNoDist, dist;
    int written = 0, wrong = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const kelvo::test::FixtureCell& t = f.cell(r, c);
            // A cell the fixture never wrote has no reference value. The count of written cells is
            // checked after the loop, so skipped cells cannot go unnoticed.
            if (!t.written)
                continue;
            ++written;
            const Scan2DataBase::ScanPt p = s.getScanPt(r, c);
            // Each axis may be off by 1e-4 and the distance by 1e-5. A cell adds one to the count
            // however many of its values are off.
            if (std::fabs(p.x - t.xyz.x) > 1e-4f || std::fabs(p.y - t.xyz.y) > 1e-4f || std::fabs(p.z - t.xyz.z) > 1e-4f ||
                std::fabs(s.getDistance(r, c) - t.distance) > 1e-5)
                ++wrong;
            // Distances are judged in steps of 0.00001: 0.000004 scales to 0.4 and rounds to 0, so
            // the point counts as having no distance, while 0.000006 rounds to 1 and counts.
            // Points without a distance stay out of the sums compared below.
            if (std::round(t.distance * 100000.0) != 0.0) {
                refl.add(t.rawReflectance);
                dist.add(t.distance);
            } else {
                reflNoDist.add(t.rawReflectance);
            }
        }
    EXPECT_EQ(written, f.rows * f.cols);
    EXPECT_EQ(wrong, 0);

    // The stored normal statistics are expected to cover just the points with a distance, so they
    // are compared with refl.
    const StatisticsSlot rs = s.getReflStat(PointSet::REFL_STAT_NORMAL);
    const auto* stored = rs.as<StatisticValLimits<double>>();
    ASSERT_TRUE(stored);
    // Minimum and maximum are picked from the values, not computed, so they must match exactly.
    // The mean further down gets a tolerance because the order of summing changes its rounding.
    EXPECT_EQ(stored->minimum, refl.minimum);
    EXPECT_EQ(stored->maximum, refl.maximum);
    const auto storedDist = s.getDistStat();
    ASSERT_TRUE(storedDist);
    EXPECT_DOUBLE_EQ(storedDist->minimum, dist.minimum);
    EXPECT_DOUBLE_EQ(storedDist->maximum, dist.maximum);
    EXPECT_NEAR(storedDist->mean, dist.sum / static_cast<double>(dist.count), 1e-9);
}

} // namespace
} // namespace Tz

namespace Tz {
namespace {

// One and four loading threads give the same scan and statistics.
TEST_F(RawLoadEndToEnd, OneAndFourLoadingThreadsAgree)
{
    const Loaded one = loadWith(*fixture, 1);
    const Loaded four = loadWith(*fixture, 4);
    ASSERT_EQ(one.result, 0);
    ASSERT_EQ(four.result, 0);
    int differ = 0;
    for (int r = 0; r < fixture->rows; ++r)
        for (int c = 0; c < fixture->cols; ++c) {
            const auto a = one.scan->getScanPt(r, c);
            const auto b = four.scan->getScanPt(r, c);
            // No tolerance here: the number of threads must not change a single bit of a cell's
            // value. Writing the test as a negated equality also counts a NaN coordinate as a
            // difference.
            if (!(a.x == b.x && a.y == b.y && a.z == b.z) || one.scan->getReflection(r, c) != four.scan->getReflection(r, c))
                ++differ;
        }
    EXPECT_EQ(differ, 0);
    for (auto kind : {PointSet::REFL_STAT_NORMAL, PointSet::REFL_STAT_BRIGHTENED}) {
        const StatisticsSlot a = one.scan->getReflStat(kind), b = four.scan->getReflStat(kind);
        const auto *x = a.as<StatisticValLimits<double>>(), *y = b.as<StatisticValLimits<double>>();
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->minimum, y->minimum);
        EXPECT_EQ(x->maximum, y->maximum);
        EXPECT_EQ(x->lowerLimit1, y->lowerLimit1);
        EXPECT_EQ(x->upperLimit2, y->upperLimit2);
        // The mean may differ by the rounding of sums added in another order. The tolerance is
        // relative, so a mean of 1000 may be off by 0.000001.
        EXPECT_NEAR(x->mean, y->mean, 1e-9 * std::fabs(x->mean));
    }
    const auto x = one.scan->getDistStat(), y = four.scan->getDistStat();
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->minimum, y->minimum);
    EXPECT_EQ(x->maximum, y->maximum);
    EXPECT_NEAR(x->mean, y->mean, 1e-9 * std::fabs(x->mean));
    EXPECT_EQ(one.scan->loadedColumnCount.load(), four.scan->loadedColumnCount.load());
}

} // namespace
} // namespace Tz
