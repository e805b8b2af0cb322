// The line filters and the first-load set on synthetic rooms: what the set removes of the
// outliers, streaks and dark points the scene holds and of its clean points, and that the
// thread count changes no hit and no byte, on the Cartesian and on the distance store.
#include "FilterTestKit.h"

#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::testsupport::CellTruth;
using Tz::testsupport::FilterScene;
using Tz::testsupport::FilterSceneOptions;

// The counts scale with the grid by integer division: 1000 x 2000 cells ask for 4,000 outliers and
// 2,000 dark points, 120 x 240 cells for 57 and 28. A grid below 500 cells would ask for no
// outliers. The seed is fixed so that equal options give equal scenes, on which the thread
// comparison rests.
FilterSceneOptions room(int rows, int cols)
{
    FilterSceneOptions o;
    o.rows = rows;
    o.cols = cols;
    o.noiseSigma = 0.001;
    o.outliers = rows * cols / 500;    // 0.2 %
    o.darkPoints = rows * cols / 1000; // 0.1 %
    o.shelfStreaks = true;
    o.seed = 7;
    return o;
}

struct Tally {
    int total = 0;
    int removed = 0;
    // An empty class has a share of 0, so it fails a lower bound such as 0.95 instead of dividing
    // by zero.
    double share() const { return total ? static_cast<double>(removed) / total : 0.0; }
};

TEST(FirstLoadScene, RemovesOutliersStreaksAndDarkPointsAndAlmostNoCleanPoint)
{
    const FilterScene scene = Tz::testsupport::makeFilterScene(room(1000, 2000));
    // Guards the streak share checked later: 95 % of a handful of points would prove little.
    ASSERT_GT(scene.count(CellTruth::Streak), 300) << "the shelf's edges cross many columns";

    Tz::DefaultFilterSettings settings;
    settings.filterOnLoad = true;
    Kr_1_1::SmartPtr<Tz::FilterFirstLoad> f(new Tz::FilterFirstLoad(settings, 0));
    const host::testkit::LogCapture log;
    const int hits = f->run(scene.scan);
    EXPECT_TRUE(f->lastRunComplete());
    EXPECT_GT(hits, 0);

    Tally clean, outlier, streak, dark;
    int marked = 0;
    for (int r = 0; r < scene.rows; ++r)
        for (int c = 0; c < scene.cols; ++c) {
            // The scan is read after the run, where a removed point has a null position. What the
            // cell held before comes from the scene's own record, since the scan no longer tells.
            const ScanPt p = scene.scan->getScanPt(r, c);
            const bool removed = p.isNullPosition();
            // Counted over the whole grid, whatever the cell's class, because the set has to clear
            // the marks it sets on its way.
            marked += (p.color.flags & 2) != 0;
            Tally* t = nullptr;
            switch (scene.at(r, c)) {
            case CellTruth::Clean: t = &clean; break;
            case CellTruth::Outlier: t = &outlier; break;
            case CellTruth::Streak: t = &streak; break;
            case CellTruth::Dark: t = &dark; break;
            // These cells had no point to begin with. They would look removed and falsify a share,
            // so t stays null and they are left out.
            case CellTruth::Null: break;
            }
            if (t) {
                ++t->total;
                t->removed += removed;
            }
        }
    std::printf("removed: outliers %d/%d, streaks %d/%d, dark %d/%d, clean %d/%d (%.4f %%)\n", outlier.removed,
                outlier.total, streak.removed, streak.total, dark.removed, dark.total, clean.removed, clean.total,
                100.0 * clean.share());
    // The bounds leave room for misses: of 4,000 outliers up to 200 may stay, and one clean point
    // in a thousand may go. Dark points have no such margin, because a threshold decides each of
    // them.
    EXPECT_GE(outlier.share(), 0.95);
    EXPECT_GE(streak.share(), 0.95);
    EXPECT_EQ(dark.removed, dark.total);
    EXPECT_LE(clean.share(), 0.001);
    EXPECT_EQ(marked, 0) << "no candidate mark is left";
}

using FilterRun = std::function<int(const Kr_1_1::SmartPtr<Tz::Scan2DataBase>&, unsigned threads)>;

// Wraps a filter type as a plain function, so that one loop can run them all. Each call makes a
// new filter with the given thread count, and nothing carries over from one run to the next.
// Callers name F explicitly, because it cannot be deduced from a lambda.
template <class F>
FilterRun lineFilter(std::function<F*(unsigned)> make)
{
    return [make](const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& s, unsigned threads) {
        Kr_1_1::SmartPtr<F> f(make(threads));
        const int hits = f->run(s);
        // An ASSERT would not compile here, since it returns nothing from a function that has to
        // return the hits.
        EXPECT_TRUE(f->lastRunComplete());
        return hits;
    };
}

TEST(FirstLoadScene, OneAndFifteenThreadsGiveTheSameHitsAndBytes)
{
    const Tz::DefaultFilterSettings settings;
    const std::vector<std::pair<const char*, FilterRun>> runs = {
        {"streak", lineFilter<FilterStreak>([](unsigned t) { return new FilterStreak(FilterStreak::Parameters(), t); })},
        {"preparation", lineFilter<FilterStrayPreparation>([](unsigned t) {
             // The combination is a temporary that just supplies its parameters. The thread count
             // under test goes to the preparation itself, not to this object.
             return new FilterStrayPreparation(FilterStrayCombination(100, 5, 0.05, 0.5, 1, 0).getParameters(), t);
         })},
        {"combination", lineFilter<FilterStrayCombination>([](unsigned t) {
             return new FilterStrayCombination(300, 3, 0.02, 0.5, 1, t);
         })},
        {"first load", lineFilter<Tz::FilterFirstLoad>([&](unsigned t) { return new Tz::FilterFirstLoad(settings, t); })},
    };
    for (const bool polar : {false, true}) {
        FilterSceneOptions o = room(120, 240);
        o.polarStore = polar;
        for (const auto& [name, run] : runs) {
            SCOPED_TRACE(testing::Message() << name << (polar ? ", distance store" : ", Cartesian store"));
            // A run changes its scan, so each thread count gets its own scene. Both are built from
            // the same options and seed and therefore start out alike.
            const FilterScene one = Tz::testsupport::makeFilterScene(o);
            const FilterScene fifteen = Tz::testsupport::makeFilterScene(o);
            const int hits = run(one.scan, 1);
            // Without a hit the two runs would agree trivially.
            EXPECT_GT(hits, 0);
            EXPECT_EQ(run(fifteen.scan, 15), hits);
            int differ = 0;
            for (int r = 0; r < o.rows; ++r)
                for (int c = 0; c < o.cols; ++c) {
                    const ScanPt a = one.scan->getScanPt(r, c), b = fifteen.scan->getScanPt(r, c);
                    // A byte comparison is stricter than comparing values: it also tells 0.0 from
                    // -0.0 and covers colour and flags along with the position.
                    differ += std::memcmp(&a, &b, sizeof a) != 0;
                }
            EXPECT_EQ(differ, 0);
        }
    }
}

} // namespace
