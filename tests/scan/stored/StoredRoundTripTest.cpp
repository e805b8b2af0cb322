// A scene scan saved into a new folder storage and loaded back by a fresh scan from its stored
// streams: the same points, the statistics of a plain loop, the expected elements.
#include "StoredFixtures.h"

#include "scan/stats/ScanStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace Tz {
namespace {

using namespace storedtest;

constexpr int ROWS = 64, COLS = 128;

// Paths are relative to the root and use forward slashes on each platform, so they can be compared
// with plain literals. Directories themselves are left out.
std::set<std::string> listing(const std::filesystem::path& root)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.insert(std::filesystem::relative(e.path(), root).generic_string());
    return out;
}

// The reference statistics, kept as simple as possible so that they share no code with the load.
struct PlainStats {
    uint64_t count = 0;
    double min = 0, max = 0, sum = 0;
    void add(double v)
    {
        // The first value replaces both extremes; starting from the initial 0 would report a
        // minimum of 0 for 2.5 and 3.0. The count is raised last because these two lines depend on
        // its old value.
        min = count == 0 ? v : std::min(min, v);
        max = count == 0 ? v : std::max(max, v);
        sum += v;
        ++count;
    }
};

void expectStats(const ScanStatistics::Record& r, const PlainStats& p, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(r.count, p.count);
    if (p.count == 0)
        return;
    EXPECT_NEAR(r.minimum, p.min, 1e-9);
    EXPECT_NEAR(r.maximum, p.max, 1e-9);
    // At this stage the record's mean field holds the sum, not yet divided by the count: for 2.0
    // and 4.0 it is compared with 6, not 3.
    EXPECT_NEAR(r.mean, p.sum, 1e-6 * std::abs(p.sum));
}

// `pair` is the stem of the element names; the test appends the half number and, for headers,
// ".hdr", as in "Grey0.hdr".
struct Kind {
    const char* name;
    int colorMode;  // of the source scan when it is saved
    const char* pair;
};

class StoredRoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(StoredRoundTrip, FreshScanGetsThePointsBack)
{
    const Kind k = GetParam();
    kelvo::test::TempFolder dir;
    auto source = sceneXYZ(ROWS, COLS);
    source->setColorMode(k.colorMode);
    source->normalsFlag() = 1;
    const bool colour = (k.colorMode & 0x04) != 0;
    if (!colour)  // a grey scan: the scene's coloured columns become their reflectance
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < COLS; ++c)
                source->setReflection(source->hitTest(long(r), long(c)), source->getReflection(r, c));
    ASSERT_EQ(saveInto(*source, dir.str()), 0);
    // The factor fixes the precision of the round trip: distances are stored in steps of 1/100000,
    // so rounding moves them by at most half a step, within the 1e-5 allowed below.
    EXPECT_EQ(source->storageDistFactor, 100000.0);

    const std::string p = std::string("Scans/1/") + k.pair;
    const std::set<std::string> expected = {"PointSetInfo", "Scans/1/Dist0", "Scans/1/Dist0.hdr", "Scans/1/Dist1",
                                            "Scans/1/Dist1.hdr", p + "0", p + "0.hdr", p + "1", p + "1.hdr",
                                            "Scans/1/Normal0", "Scans/1/Normal0.hdr", "Scans/1/Normal1",
                                            "Scans/1/Normal1.hdr", "Scans/1/DistCalib"};
    std::set<std::string> got = listing(dir.path());
    // Elements beyond the expected ones are accepted; only a missing one fails.
    for (const std::string& e : expected)
        EXPECT_TRUE(got.count(e)) << e;

    auto fresh = freshFrom(dir.str());
    ASSERT_EQ(fresh->sizeRows(), ROWS);
    ASSERT_EQ(fresh->sizeCols(), COLS);
    ScanStatistics stats;
    ASSERT_EQ(loadStored(*fresh, stats, wantAll()), 0);
    // The loaded mode is tested for the bit of the kind that was read, 0x04 for colour or 0x08 for
    // grey, as it need not equal the mode used for saving.
    EXPECT_EQ(fresh->getColorMode() & (colour ? 0x04 : 0x08), colour ? 0x04 : 0x08);

    PlainStats refl, dist;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            const double d = source->getDistance(r, c);
            ASSERT_NEAR(fresh->getDistance(r, c), d, 1e-5) << r << "," << c;
            ASSERT_EQ(int(fresh->getScanPt(r, c).normal), int(source->getScanPt(r, c).normal)) << r << "," << c;
            if (colour)
                ASSERT_EQ(fresh->getColor(r, c), source->getColor(r, c)) << r << "," << c;
            else
                ASSERT_EQ(fresh->getReflection(r, c), source->getReflection(r, c)) << r << "," << c;
            // The statistics see decoded distances, so the reference rounds in the same way. A
            // stored distance is 0 or at least 1e-5, and the limit of 1e-7 separates the two
            // without comparing with an exact zero.
            const double stored = std::round(source->getRawDistance(r, c) * 100000.0) / 100000.0;
            if (stored > 0.01 / 100000.0)
                dist.add(stored);
            if (!colour)
                refl.add(source->getReflection(r, c));
        }
    expectStats(stats.distStat, dist, "distances");
    if (!colour) {
        expectStats(stats.reflStat, refl, "reflectances");
        expectStats(stats.reflBrightenedStat, refl, "brightened");
        EXPECT_EQ(stats.reflStatNoDistance.count, 0u);
    } else {
        EXPECT_EQ(stats.reflStat.count, 0u);  // no grey reader, no reflectance statistics
    }
}

// The lambda turns the index in the test names into the kind, so a failure reads "grey" or
// "colour". Such names may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredRoundTrip,
                         ::testing::Values(Kind{"grey", 0x01, "Grey"}, Kind{"colour", 0x06, "Color"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tz
