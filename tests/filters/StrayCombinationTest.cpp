// The stray combination and the first-load set: the record they are built from, their
// stages, the second stage's extremes, and that no candidate mark outlives a run, whole or not.
#include "FilterTestKit.h"

#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::testsupport::FilterSceneOptions;
using Parameters = FilterStrayCombination::Parameters;

// Compares field by field and exactly, doubles included, since the values are meant to be copied
// and not calculated. A field added to the record has to be added here as well, or a difference in
// it goes unnoticed.
void expectSameRecord(const Parameters& a, const Parameters& b)
{
    EXPECT_EQ(a.streak.gapLength, b.streak.gapLength);
    EXPECT_EQ(a.streak.fitLength, b.streak.fitLength);
    EXPECT_EQ(a.streak.jumpFactor, b.streak.jumpFactor);
    EXPECT_EQ(a.streak.fitDeviationFactor, b.streak.fitDeviationFactor);
    EXPECT_EQ(a.streak.smoothStepLimit, b.streak.smoothStepLimit);
    EXPECT_EQ(a.streak.maxDirectionCross, b.streak.maxDirectionCross);
    EXPECT_EQ(a.streak.lineDistanceFactor, b.streak.lineDistanceFactor);
    EXPECT_EQ(a.streak.linesAreColumns, b.streak.linesAreColumns);
    EXPECT_EQ(a.streak.sharedMask, b.streak.sharedMask);
    EXPECT_EQ(a.lineLength, b.lineLength);
    EXPECT_EQ(a.noiseFactor, b.noiseFactor);
    EXPECT_EQ(a.steepFactor, b.steepFactor);
    EXPECT_EQ(a.extraFactor, b.extraFactor);
    EXPECT_EQ(a.spikeLimit, b.spikeLimit);
    EXPECT_EQ(a.useStreakTest, b.useStreakTest);
    EXPECT_EQ(a.candidateFlagValue, b.candidateFlagValue);
    EXPECT_EQ(a.useDarkTest, b.useDarkTest);
    EXPECT_EQ(a.darkThreshold, b.darkThreshold);
    EXPECT_EQ(a.directions.windowSize, b.directions.windowSize);
    EXPECT_EQ(a.directions.distTolerance, b.directions.distTolerance);
    EXPECT_EQ(a.directions.neighbourFraction, b.directions.neighbourFraction);
    EXPECT_EQ(a.directions.neighbourhoodType, b.directions.neighbourhoodType);
    EXPECT_EQ(a.directions.useCandidateFlag, b.directions.useCandidateFlag);
    EXPECT_EQ(a.directions.candidateFlagMask, b.directions.candidateFlagMask);
}

TEST(StrayCombination, BuiltFromThePresetAndTheCallersValues)
{
    const Parameters& preset = FilterStrayCombination::preset();
    EXPECT_EQ(preset.lineLength, 15);
    EXPECT_EQ(preset.noiseFactor, 0.015);
    EXPECT_FALSE(preset.useDarkTest);
    EXPECT_EQ(preset.directions.windowSize, 3);
    EXPECT_EQ(preset.directions.neighbourhoodType, 1);
    EXPECT_TRUE(preset.directions.useCandidateFlag);
    EXPECT_EQ(preset.directions.candidateFlagMask, 2);

    // The arguments are the dark threshold, window size, distance tolerance, neighbour fraction,
    // neighbourhood type and thread count. The thread count is not part of the record; it is
    // checked on the two stages below.
    const FilterStrayCombination c(150, 3, 0.03, 0.4, 1, 6);
    Parameters want = preset;
    // The preset has the dark test off; giving a threshold through this constructor switches it
    // on.
    want.useDarkTest = true;
    want.darkThreshold = 150;
    want.directions.windowSize = 3;
    want.directions.distTolerance = 0.03;
    want.directions.neighbourFraction = 0.4;
    want.directions.neighbourhoodType = 1;
    expectSameRecord(c.getParameters(), want);

    ASSERT_EQ(c.getFilters().size(), 2u);
    const auto* first = dynamic_cast<const FilterStrayPreparation*>(c.getFilters()[0].get());
    const auto* second = dynamic_cast<const FilterStrayWithDirections*>(c.getFilters()[1].get());
    // Both casts must succeed before the pointers are used. The order matters too, since the
    // second stage judges the candidates that the first one marks.
    ASSERT_TRUE(first && second) << "the preparation, then the directions";
    // The line length of 15 leaves 7 points on either side of the tested one.
    EXPECT_EQ(first->getHalfLength(), 7);
    EXPECT_EQ(first->getThreadCount(), 6u);
    EXPECT_EQ(second->getThreadCount(), 6u);
    EXPECT_EQ(second->getWidth(), 3);
    // A tolerance of 0 asks for exact equality.
    EXPECT_NEAR(second->getNeighbourFraction(), 0.4, 0);
    EXPECT_TRUE(second->getUseCandidateFlag());
    EXPECT_EQ(second->getCandidateFlagMask(), 2);
    // Type 1 selects the neighbourhood with two bidirections, which gets the step range 4 to 9.
    const auto* n = dynamic_cast<const Neighbour2BiDirections*>(second->getNeighbourhood());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getMinDirSize(), 4);
    EXPECT_EQ(n->getMaxDirSize(), 9);
}

TEST(StrayCombination, FirstLoadTakesTheDefaultFilterSettings)
{
    Tz::DefaultFilterSettings s;
    s.darkThreshold = 222;
    s.strayWindowSize = 7;
    s.strayDistTolerance = 0.03;
    s.strayNeighbourFraction = 0.4;
    // The settings pass through two levels: the first-load set holds a single combination, which
    // holds the stages. The thread count 0 has to arrive unchanged at both levels.
    const Tz::FilterFirstLoad f(s, 0);
    EXPECT_EQ(std::string(f.getClassType()->getName().toUtf8()), "FilterFirstLoad");
    ASSERT_EQ(f.getFilters().size(), 1u);
    const auto* c = dynamic_cast<const FilterStrayCombination*>(f.getFilters()[0].get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getThreadCount(), 0u);
    EXPECT_EQ(c->getParameters().darkThreshold, 222);
    EXPECT_TRUE(c->getParameters().useDarkTest);
    EXPECT_EQ(c->getParameters().directions.windowSize, 7);
    EXPECT_EQ(c->getParameters().directions.distTolerance, 0.03);
    EXPECT_EQ(c->getParameters().directions.neighbourFraction, 0.4);
    EXPECT_EQ(c->getParameters().directions.neighbourhoodType, 1);
    EXPECT_EQ(static_cast<const FilterLineBase&>(*c->getFilters()[0]).getThreadCount(), 0u);
}

// A small room with outliers, dark points and streaks: every kind of point the stages judge.
Tz::testsupport::FilterScene scene()
{
    // The fixed seed makes every call return the same points, so outcomes of separate runs can be
    // compared cell by cell.
    FilterSceneOptions o;
    o.rows = 120;
    o.cols = 240;
    o.noiseSigma = 0.002;
    o.outliers = 80;
    o.darkPoints = 30;
    o.shelfStreaks = true;
    o.seed = 5;
    return Tz::testsupport::makeFilterScene(o);
}

struct Outcome {
    std::set<std::pair<int, int>> deleted;
    int marked = 0;  // points with the candidate bit
};

Outcome outcome(const Tz::Scan2DataBase& s)
{
    Outcome o;
    for (int r = 0; r < s.sizeRows(); ++r)
        for (int c = 0; c < s.sizeCols(); ++c) {
            const ScanPt p = s.getScanPt(r, c);
            // Cells that were null before a run are included, so a number of deletions means
            // something only against another outcome of the same scene.
            if (p.isNullPosition())
                o.deleted.insert({r, c});
            o.marked += (p.color.flags & 2) != 0;
        }
    return o;
}

TEST(StrayCombination, WithoutNeighboursOrFractionEveryCandidateStays)
{
    // The null cells of the untouched scene, as the baseline for what the first stage removes.
    const auto base = outcome(*scene().scan);
    // The first stage alone: its deletions and its candidates.
    auto first = scene();
    // The preparation takes its parameters from a combination, so it works with the same record as
    // the first stage of the full runs below. Run alone, it leaves its candidate marks in the
    // flags, where they can be counted.
    Kr_1_1::SmartPtr<FilterStrayPreparation> prep(
        new FilterStrayPreparation(FilterStrayCombination(100, 3, 0.02, 0.5, 1, 0).getParameters(), 0));
    prep->run(first.scan);
    const Outcome prepared = outcome(*first.scan);
    // Without a fair number of candidates, the claim that all of them stay would prove nothing.
    ASSERT_GT(prepared.marked, 20);
    ASSERT_GT(prepared.deleted.size(), base.deleted.size() + 30) << "dark points, spikes and streaks";

    struct Case {
        const char* name;
        int window;
        double fraction;
    };
    // Either extreme must switch the second stage's deletions off: a window of 0 offers no
    // neighbours to judge by, and a fraction of 0 asks for none.
    for (const Case c : {Case{"window 0", 0, 0.5}, Case{"fraction 0", 3, 0.0}}) {
        SCOPED_TRACE(c.name);
        auto s = scene();
        Kr_1_1::SmartPtr<FilterStrayCombination> f(new FilterStrayCombination(100, c.window, 0.02, c.fraction, 1, 0));
        f->run(s.scan);
        EXPECT_TRUE(f->lastRunComplete());
        const Outcome o = outcome(*s.scan);
        EXPECT_EQ(o.deleted, prepared.deleted) << "the second stage deletes nothing";
        // The marks must go even when the second stage deletes nothing, because they live in the
        // flags of the scan's points and would otherwise stay there after the run.
        EXPECT_EQ(o.marked, 0);
    }
    auto s = scene();
    Kr_1_1::SmartPtr<FilterStrayCombination> f(new FilterStrayCombination(100, 3, 0.02, 0.5, 1, 0));
    f->run(s.scan);
    // The counterpart to the cases above: with ordinary values the second stage does delete
    // candidates, so the equal sets there come from the extremes and not from a stage that never
    // works.
    EXPECT_GT(outcome(*s.scan).deleted.size(), prepared.deleted.size()) << "with both, candidates go too";
}

TEST(StrayCombination, NoCandidateMarkOutlivesAnIncompleteRun)
{
    {
        SCOPED_TRACE("a skip during the first stage");
        auto s = scene();
        // One thread, so that the run asks for skips and locks in a fixed order; the second block
        // relies on this for its lock counts.
        Kr_1_1::SmartPtr<FilterStrayCombination> f(new FilterStrayCombination(100, 3, 0.02, 0.5, 1, 1));
        int hits = 0;
        {
            const host::testkit::SkipScope skip(60);
            hits = f->run(s.scan);
        }
        EXPECT_FALSE(f->lastRunComplete());
        // Some work must have been done before the skip, or the absence of marks below would say
        // nothing about clearing them.
        EXPECT_GT(hits, 0) << "the first stage ran some lines";
        EXPECT_EQ(outcome(*s.scan).marked, 0);
    }
    {
        SCOPED_TRACE("a worker without its lock in the second stage");
        auto s = scene();
        Kr_1_1::SmartPtr<FilterStrayCombination> f(new FilterStrayCombination(100, 3, 0.02, 0.5, 1, 1));
        host::testkit::LogCapture log;
        // The first stage takes five locks at the first try (the run's two, its worker's,
        // finishWorker's, the deletion's), the second stage its run's two. Then every try
        // fails and so do three waits: the second stage's worker, its finishPass and its
        // deletion pass; the run ends before the second pass, which would have cleared the
        // marks. The clear pass waits once more and gets its lock.
        host::testkit::FaultScope faults("lock.try", {7, 0});
        // The first number is how many calls pass, the second how many then fail, with 0 meaning
        // all the rest. Seven tries succeed, 5 + 2, and later ones fall back to waiting, of which
        // the first three fail and the fourth succeeds. A lock added to or removed from either
        // stage shifts these counts.
        faults.arm("lock.wait", {0, 3});
        EXPECT_GT(f->run(s.scan), 0);
        EXPECT_FALSE(f->lastRunComplete());
        // Together with the next check this places the failure: the first stage finished, so its
        // marks were set, and the second was cut short before it could clear them.
        EXPECT_FALSE(f->getFilters()[1]->lastRunComplete());
        EXPECT_TRUE(f->getFilters()[0]->lastRunComplete());
        // The log entry shows that a block was skipped in the parallel run, which the completion
        // flags alone would not tell.
        const auto entry = log.find([](const host::LogRecord& r) {
            return r.function.toUtf8() == "Tz::Kelvo::FilterBlock::runParallel" && r.level == 3;
        });
        EXPECT_TRUE(entry.has_value()) << "the second stage's block was skipped";
        EXPECT_EQ(outcome(*s.scan).marked, 0);
    }
}

} // namespace
