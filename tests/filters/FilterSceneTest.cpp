// The four window filters on synthetic scenes: a clean plane loses nothing, isolated outliers
// on it are found and nothing else, and on the room scene the thread count changes nothing.
#include "FilterTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::testsupport::CellTruth;
using Tz::testsupport::FilterScene;
using Tz::testsupport::FilterSceneOptions;

// Degrees to radians; 15 degrees become about 0.262.
constexpr double DEG = std::numbers::pi / 180.0;

// A square patch of 30 by 30 degrees with 200 steps each way, so neighbouring points are about
// 0.15 degrees apart. The tests add outliers to a copy of these options.
FilterSceneOptions plane()
{
    FilterSceneOptions o;
    o.rows = o.cols = 200;
    o.phi0 = o.theta0 = -15 * DEG;
    o.phi1 = o.theta1 = 15 * DEG;
    o.geometry = FilterSceneOptions::Geometry::Plane;
    return o;
}

using Maker = std::function<Kr_1_1::SmartPtr<FilterBlock>(unsigned threads)>;

// A filter setting under test. The maker returns a new filter for each call, so runs with
// different thread counts share no filter state.
struct Named {
    const char* name;
    Maker make;
};

// The names serve as trace text and as lookup keys for the outlier test. The dark filter gets its
// thread count from a setter, the others through their constructors.
const std::vector<Named>& filters()
{
    static const std::vector<Named> all = {
        {"dark", [](unsigned t) {
             Kr_1_1::SmartPtr<FilterBlock> f(new FilterDarkPoints(100));
             f->setThreadCount(t);
             return f;
         }},
        {"zone", [](unsigned t) { return Kr_1_1::SmartPtr<FilterBlock>(new FilterDistZone(0.5, 9.0, t)); }},
        {"stray 3", [](unsigned t) { return Kr_1_1::SmartPtr<FilterBlock>(new FilterStray(3, 0.02, 0.5, static_cast<int>(t))); }},
        {"stray 5", [](unsigned t) { return Kr_1_1::SmartPtr<FilterBlock>(new FilterStray(5, 0.05, 0.5, static_cast<int>(t))); }},
        {"directions", [](unsigned t) {
             return Kr_1_1::SmartPtr<FilterBlock>(
                 new FilterStrayWithDirections(FilterStrayWithDirections::Parameters(), t));
         }},
        {"directions, 2 bi", [](unsigned t) {
             FilterStrayWithDirections::Parameters p;
             p.neighbourhoodType = 1;
             p.windowSize = 5;
             return Kr_1_1::SmartPtr<FilterBlock>(new FilterStrayWithDirections(p, t));
         }},
    };
    return all;
}

// Copies all points row by row, so two scans of equal size can be compared with one vector
// comparison.
std::vector<ScanPt> points(const Tz::Scan2DataBase& s)
{
    std::vector<ScanPt> out;
    for (int r = 0; r < s.sizeRows(); ++r)
        for (int c = 0; c < s.sizeCols(); ++c)
            out.push_back(s.getScanPt(r, c));
    return out;
}

TEST(FilterScenes, ACleanPlaneLosesNoPoint)
{
    // One scene serves all filters, which works because none of them may delete anything; a filter
    // that did would also change the input of those after it.
    const FilterScene scene = Tz::testsupport::makeFilterScene(plane());
    for (const Named& n : filters()) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.make(4)->run(scene.scan), 0);
    }
    for (const ScanPt& p : points(*scene.scan))
        ASSERT_FALSE(p.isNullPosition());
}

TEST(FilterScenes, IsolatedOutliersOnAPlaneAreDeletedAndNothingElse)
{
    FilterSceneOptions o = plane();
    o.outliers = 300;
    o.seed = 7;
    // The names must be spelled as in filters(), where they are looked up.
    for (const char* which : {"stray 3", "directions", "directions, 2 bi"}) {
        SCOPED_TRACE(which);
        // A new scene for each filter, since a run deletes points. Equal options and seed give
        // each filter the same task.
        const FilterScene scene = Tz::testsupport::makeFilterScene(o);
        // Makes sure that all 300 outliers were placed, so that the hit count below can be held
        // against a known number.
        ASSERT_EQ(scene.count(CellTruth::Outlier), 300);
        const auto& all = filters();
        const auto it = std::find_if(all.begin(), all.end(), [&](const Named& n) { return std::string(n.name) == which; });
        EXPECT_EQ(it->make(4)->run(scene.scan), 300);
        // Checks both directions cell by cell: a missed outlier and a wrongly deleted point would
        // cancel out in the count alone.
        for (int r = 0; r < scene.rows; ++r)
            for (int c = 0; c < scene.cols; ++c)
                EXPECT_EQ(scene.scan->getScanPt(r, c).isNullPosition(), scene.at(r, c) == CellTruth::Outlier)
                    << r << ", " << c;
    }
}

// The worker count decides where the columns are cut into blocks. Neither 400 nor 80 columns
// divide evenly by 15, and windows at a cut reach into the neighbouring block, so a dependence on
// the cuts would show here.
void expectSameForOneAndFifteenThreads(bool polar, int rows, int cols)
{
    FilterSceneOptions o;
    o.rows = rows;
    o.cols = cols;
    o.noiseSigma = 0.004;
    // Whole-number division: 200 x 400 gives 160 outliers and 80 dark points, 40 x 80 gives 6 and
    // 3. A grid below 1000 points would have no dark ones, and the dark filter would then fail the
    // check for hits.
    o.outliers = rows * cols / 500;
    o.darkPoints = rows * cols / 1000;
    o.polarStore = polar;
    for (const Named& n : filters()) {
        SCOPED_TRACE(n.name);
        // Both scenes come from the same options, because the first run changes its scan and the
        // second needs the untouched input.
        const FilterScene one = Tz::testsupport::makeFilterScene(o);
        const FilterScene fifteen = Tz::testsupport::makeFilterScene(o);
        const int hits1 = n.make(1)->run(one.scan);
        const int hits15 = n.make(15)->run(fifteen.scan);
        EXPECT_EQ(hits1, hits15);
        // Without hits, equal results would prove nothing about the deletion.
        EXPECT_GT(hits1, 0);
        EXPECT_TRUE(points(*one.scan) == points(*fifteen.scan)) << "the same point records";
    }
}

TEST(FilterScenes, OneOrFifteenThreadsGiveTheSameResultOnTheCartesianStore)
{
    expectSameForOneAndFifteenThreads(false, 200, 400);
}

// The distance store computes every point it hands out from the calibration under the scan's
// locks, so its scene is smaller.
TEST(FilterScenes, OneOrFifteenThreadsGiveTheSameResultOnTheDistanceStore)
{
    // 3,200 points instead of 80,000.
    expectSameForOneAndFifteenThreads(true, 40, 80);
}

// Checks the scene generator itself, on which the other tests rely for their expected counts.
TEST(FilterScenes, TheRoomSceneHasItsParts)
{
    FilterSceneOptions o;
    o.outliers = 40;
    o.darkPoints = 30;
    const FilterScene scene = Tz::testsupport::makeFilterScene(o);
    EXPECT_GT(scene.count(CellTruth::Null), 20) << "the ceiling opening";
    EXPECT_EQ(scene.count(CellTruth::Outlier), 40);
    EXPECT_EQ(scene.count(CellTruth::Dark), 30);
    // Every clean cell reaches a surface of the room; within 30 degrees of the horizon only the
    // pole (2.02 m away) is nearer than 2.1 m.
    int pole = 0;
    for (int r = 0; r < o.rows; ++r)
        for (int c = 0; c < o.cols; ++c)
            if (scene.at(r, c) == CellTruth::Clean) {
                const auto dir = Tz::testsupport::filterSceneDirection(o, r, c);
                const double d = Tz::testsupport::filterSceneDistance(o, dir);
                ASSERT_GT(d, 0.0);
                ASSERT_LT(d, 11.0);
                // The z part of a unit direction is the sine of its elevation, and 0.5 is the sine
                // of 30 degrees. The limit keeps out steep directions, where other surfaces may be
                // as near as the pole.
                if (std::fabs(dir.z) < 0.5 && d < 2.1)
                    ++pole;
            }
    EXPECT_GT(pole, 10);
    Kr_1_1::SmartPtr<FilterDarkPoints> dark(new FilterDarkPoints(100));
    // Exactly the dark cells fall below 100, so neither the outliers nor the clean surfaces are
    // that dark.
    EXPECT_EQ(dark->run(scene.scan), 30);
}

} // namespace
