/*
 * These tests run a colouring job over a small in-memory point grid and check which cells its
 * visitors see, in which pass and under which lock. The job hands its visitors to
 * host::runColorization, which visits the points band by band, asks nextPass whether to go round
 * again and ends with finish. Further cases step a visitor's progress by hand, interrupt a run,
 * refuse it the lock and let another thread in while it works. The last test is apart from this
 * and checks which attribute keys make a picture drop its bitmap.
 */
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FakeClock.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using Tz::ColorizePointsVisitorBase;
using Tz::PointSet;

namespace {

// Points (column, row, 1); the cells of `holes` hold no point.
class GridStore : public PointSet {
public:
    // Holes are pairs of (column, row), the reverse of the (rows, cols) order of the size
    // arguments.
    GridStore(int rows, int cols, std::set<std::pair<int, int>> holes = {}) : holes_(std::move(holes))
    {
        resize(rows, cols);
        validateData();
    }
    // A hole answers with an empty item; other cells go to the base class. The pair is built as
    // (col, row) to match holes_, although the arguments arrive row first.
    Tz::SelectItem hitTest(long row, long col) const override
    {
        if (holes_.count({int(col), int(row)}))
            return {};
        return PointSet::hitTest(row, col);
    }
    ScanPt getScanPt(const Tz::SelectItem& item) const override
    {
        // The constant third coordinate keeps even the point of cell (0, 0) away from the origin.
        return ScanPt(Kr_1_1::Vec3d<float>(float(item.column), float(item.row), 1.0f));
    }

private:
    std::set<std::pair<int, int>> holes_;
};

// Notes every visit (pass, column, row) and whether the runner held the lock.
class Noting : public ColorizePointsVisitorBase {
public:
    Noting(const Kr_1_1::SmartPtr<PointSet>& ps, int id) : ColorizePointsVisitorBase(ps, true), id(id) {}
    using ColorizePointsVisitorBase::visit;
    // The cell is noted before the base visit runs, so cells keeps the order of visiting. A lock
    // that is absent, in a mode other than 2 or not marked as yielding is only counted here, and
    // the test then expects a count of 0.
    int visit(const FloatPoint& p) override
    {
        cells.emplace_back(pass, getCurrentCol(), getCurrentRow());
        if (!isLockHeld() || getLockMode() != 2 || !isLockYield())
            ++unlocked;
        return ColorizePointsVisitorBase::visit(p);
    }
    void visitDone() override { ++done; }
    int id;
    // Raised by TestColorization::nextPass, so equal cells of different passes stay distinct
    // entries in cells.
    int pass = 0;
    int done = 0;
    int unlocked = 0;
    std::vector<std::tuple<int, int, int>> cells;
};

// Owns its visitors and counts the calls the runner makes. The base's visitors_ list holds plain
// pointers into owned, so both must keep the same order and owned must live as long as the run.
class TestColorization : public Tz::IColorizer::Colorization {
public:
    TestColorization(const Kr_1_1::SmartPtr<PointSet>& ps, int n, int passes, int subsampling, int finishCode = 0)
        : passes_(passes), finishCode_(finishCode)
    {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<Noting>(ps, i));
            // Applies to the first pass only, since nextPass resets every visitor to a step of 1.
            owned.back()->setSubsampling({subsampling, subsampling});
            visitors_.push_back(owned.back().get());
        }
    }
    // Prepares the visitors for the following pass before it answers, even when the answer is no.
    // With passes_ = 2 the first call returns true (1 < 2) and the second false, so two passes
    // make two calls.
    bool nextPass() override
    {
        ++nextPasses;
        for (auto& v : owned) {
            v->setSubsampling({1, 1});
            ++v->pass;
        }
        return nextPasses < passes_;
    }
    int finish() override
    {
        ++finishes;
        return finishCode_;
    }
    int getFlags() const override { return 16; }
    // Each visitor is a separate heap object, so the pointers in visitors_ stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<Noting>> owned;
    int nextPasses = 0, finishes = 0;

private:
    int passes_, finishCode_;
};

} // namespace

// Bands are contiguous and disjoint; subsampling picks the same cells of the whole grid for
// any number of visitors; passes repeat until nextPass says no, and finish's code comes back.
TEST(ColorizationRunner, VisitsEachCellOncePerPassInBandsWithGridSubsampling)
{
    // Neither hole lies on the grid of step 3 (4 and 20 are not multiples of 3), so the first pass
    // has all 8 x 3 = 24 cells and the second 161 - 2 = 159.
    auto ps = Kr_1_1::makeSmart<GridStore>(7, 23, std::set<std::pair<int, int>>{{4, 2}, {20, 6}});
    // 23 columns divide evenly by neither 3 nor 4, so those runs need bands of unequal width.
    for (const int n : {1, 3, 4}) {
        SCOPED_TRACE(n);
        // Only the run with four visitors finishes with a code other than 0, which shows that the
        // code is handed through.
        TestColorization c(ps, n, 2, 3, n == 4 ? 17 : 0);
        EXPECT_EQ(host::runColorization(*ps, c), n == 4 ? 17 : 0);
        EXPECT_EQ(c.nextPasses, 2);
        EXPECT_EQ(c.finishes, 1);
        std::map<std::tuple<int, int, int>, int> seen;
        int lastBandEnd = -1;
        for (const auto& v : c.owned) {
            EXPECT_EQ(v->done, 2) << "visitDone ends every band of every pass";
            EXPECT_EQ(v->unlocked, 0);
            // The limits start outside the grid, so a visitor without cells keeps high at -1 and
            // is left out of the band check. They span both passes, so a band may not wander into
            // its neighbour's columns from one pass to the next.
            int low = 1 << 30, high = -1;
            for (const auto& cell : v->cells) {
                // Counting instead of collecting makes a cell visited twice show up as 2 against
                // the expected 1.
                ++seen[cell];
                low = std::min(low, std::get<1>(cell));
                high = std::max(high, std::get<1>(cell));
            }
            if (high >= 0) {
                EXPECT_GT(low, lastBandEnd) << "bands in list order, left to right";
                lastBandEnd = high;
            }
        }
        std::map<std::tuple<int, int, int>, int> expected;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 23; ++col) {
                if ((col == 4 && row == 2) || (col == 20 && row == 6))
                    continue;
                // Column and row are measured from the grid's origin, not from the start of a
                // band, so the result is the same for every number of visitors.
                if (col % 3 == 0 && row % 3 == 0)
                    expected[{0, col, row}] = 1;
                expected[{1, col, row}] = 1;
            }
        EXPECT_EQ(seen, expected);
    }
}

// The progress step: countdowns of (n + 1) / 50 + 1 points, the percent min(100 done / (n + 1),
// 100); a skip ends the run with 24 after finish.
TEST(ColorizationRunner, ProgressStepAndSkip)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(10, 20);  // n = 200: countdowns of 5
    {
        // The recorded calls are shared, and leftovers would make the loop below take its first
        // steps for reports.
        host::clearProgressCalls();
        Noting v(ps, 0);
        std::vector<int> at;
        // A step goes into the list when the record of calls has grown beyond the steps already
        // noted. Reports come at steps 1, 6, 11 and so on to 196, which makes 40.
        for (int i = 1; i <= 200; ++i)
            if (v.progressStep() == 0 && !host::progressCalls().empty() &&
                host::progressCalls().size() > at.size())
                at.push_back(i);
        ASSERT_EQ(at.size(), 40u);
        EXPECT_EQ(at[0], 1);
        EXPECT_EQ(at[1], 6);
        const auto calls = host::progressCalls();
        EXPECT_EQ(calls.front().op, "setProgress");
        // The first report already counts its whole countdown of 5 as done: 500 / 201 gives 2 in
        // whole numbers. The fortieth has 20000 / 201 = 99.
        EXPECT_EQ(calls.front().value, 100 * 5 / 201);
        EXPECT_EQ(calls.back().value, 99);  // 200 of 201
        // Step 201 reports 205 points and step 206 reports 210; 100 x 210 / 201 would be 104
        // without the limit.
        v.progressStep();
        for (int i = 0; i < 5; ++i)
            v.progressStep();
        EXPECT_EQ(host::progressCalls().back().value, 100) << "never beyond 100";
    }
    {
        host::testkit::SkipScope skip(3);
        // Five passes are on offer, so the zero count of nextPass comes from the skip and not from
        // a job that was through.
        TestColorization c(ps, 2, 5, 1);
        EXPECT_EQ(host::runColorization(*ps, c), 24);
        EXPECT_EQ(c.nextPasses, 0) << "no pass after a skip";
        EXPECT_EQ(c.finishes, 1);
    }
    {
        // A point set another thread holds exclusively: the lock is refused (after the
        // scaled time-out), nothing is visited, finish still runs.
        std::atomic<bool> held{false}, release{false};
        std::thread owner([&] {
            Tz::PtDataAccessLock edit(ps->scan().get(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 0);
            held = true;
            while (!release)
                std::this_thread::yield();
        });
        // The run may start only once the other thread has passed its lock, or the two would race
        // for the points.
        while (!held)
            std::this_thread::yield();
        TestColorization c(ps, 2, 1, 1);
        EXPECT_EQ(host::runColorization(*ps, c), Tz::PtDataAccessLock::STATUS_EXCEPTION);
        // The owner spins until this is set, so it has to come before the join or the join would
        // never return.
        release = true;
        owner.join();
        EXPECT_EQ(c.finishes, 1);
        EXPECT_TRUE(c.owned[0]->cells.empty());
    }
}

// The point (3, 4, 0) gives the distance 5. The later one, only 0.0005 from the origin, does not
// replace it, and before any visit the answer is 0.
TEST(ColorizationRunner, GuessDistanceIsTheLastPointWithCoordinates)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(2, 2);
    Noting v(ps, 0);
    int counter = 7;
    EXPECT_EQ(v.guessDistance(ps.get(), counter), 0.0);
    v.visit(Tz::ScanPtVisitor::FloatPoint(Kr_1_1::Vec3d<float>(3.0f, 4.0f, 0.0f)));
    v.visit(Tz::ScanPtVisitor::FloatPoint(Kr_1_1::Vec3d<float>(0.0f, 0.0005f, 0.0f)));
    EXPECT_DOUBLE_EQ(v.guessDistance(ps.get(), counter), 5.0);
    EXPECT_TRUE(v.getBaseFlag());
    EXPECT_EQ(v.getVisitedPointSet().get(), ps.get());
    EXPECT_EQ(v.getLock(), ps->scan().get());
}

// A visitor that yields as the colouring visitors do: a thread waiting for mode 0 gets the
// points within two yield periods of the fake clock.
TEST(ColorizationRunner, AWaiterForTheWholePointSetGetsInWhileVisitorsRun)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(64, 64);
    host::testkit::FakeClock clock;
    std::atomic<int> visitedWhenIn{-1};
    std::atomic<int> visited{0};
    std::thread waiter;
    // Yields before it counts the point. When the hold goes at the 256th visit, onPoint has
    // therefore run 255 times.
    class Yielding : public ColorizePointsVisitorBase {
    public:
        using ColorizePointsVisitorBase::ColorizePointsVisitorBase;
        using ColorizePointsVisitorBase::visit;
        std::function<void()> onPoint;
        int visit(const FloatPoint& p) override
        {
            if (isLockYield())
                yieldWriteLock();
            onPoint();
            return ColorizePointsVisitorBase::visit(p);
        }
    };
    // The smallest job the runner accepts: one pass, result 0, and visitors that stay owned by the
    // test.
    struct One : Tz::IColorizer::Colorization {
        bool nextPass() override { return false; }
        int finish() override { return 0; }
        int getFlags() const override { return 16; }
        void add(ColorizePointsVisitorBase* v) { visitors_.push_back(v); }
    } c;
    Yielding a(ps, true);
    const auto onPoint = [&] {
        const int k = ++visited;
        // The waiter starts from inside the first visit, when the runner already holds the points,
        // so it has to queue.
        if (k == 1) {
            waiter = std::thread([&] {
                Tz::PtDataAccessLock edit(ps->scan().get(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 0);
                visitedWhenIn = visited.load();
            });
            // The clock moves only after the waiter is queued; otherwise the point at which the
            // hold goes would depend on thread timing.
            while (!ps->scan()->hasWaiters())
                std::this_thread::yield();
            clock.advanceSeconds(0.6);
        }
    };
    a.onPoint = onPoint;
    c.add(&a);
    EXPECT_EQ(host::runColorization(*ps, c), 0);
    // The join comes before the read of visitedWhenIn, which the waiter writes, and before the
    // locals it captured go away.
    waiter.join();
    // The clock showed 0.6 s from the first point on: the hold goes at the 256th point, long
    // before the 4096 points are through.
    EXPECT_EQ(visitedWhenIn.load(), 255) << "the hold goes at the 256th point, before its count";
    // One waiter causes one yield; with nobody waiting the remaining points pass without another.
    EXPECT_EQ(a.yieldCount(), 1u);
}

// Key 5 is the control: setting it leaves the bitmap in place and the drop count at 0, while 62
// and 6 each drop it exactly once.
TEST(PictureState, AttributeOneKey62Or6DropsTheBitmap)
{
    for (const int key : {62, 6, 5}) {
        SCOPED_TRACE(key);
        Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
        p->setBitmap(Kr_1_1::SmartPtr<Tz::BitmapPS>(new Tz::BitmapPS(2, 2)));
        p->set<Kr_1_1::String>(Tz::Picture::STATE_ATTR, Tz::AttrStrings::key(key));
        EXPECT_EQ(p->getBitmap() == nullptr, key != 5);
        EXPECT_EQ(p->bitmapDrops(), key != 5 ? 1 : 0);
    }
}
