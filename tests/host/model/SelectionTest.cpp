/*
 * Checks how visitors are run over the points of a grid, how rectangles and polygons select cells,
 * and how point sets are created, read back and attached to a tree object. A point's coordinates
 * repeat its column and row, so a visitor can compare the point it gets with the cell the runner
 * announced. A run goes row by row until the points end or the visitor returns nonzero, and then
 * tells the visitor that it is done. A write visitor may carry a lock, which the runner takes
 * before the first point, can lend to a waiting thread on the way and releases at the end.
 */
#include "host/model/PointSet.h"
#include "host/model/PointSetFactory.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPtVisitor.h"
#include "host/model/Selections.h"
#include "host/testkit/FakeClock.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/SkipControl.h"

#include "../storage/StorageFixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <list>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::PointSet;
using Tz::SelectItem;
using Cell = std::pair<int, int>;  // (column, row)

// A store whose point at (col, row) is (col, row, 1).
class GridStore : public PointSet {
public:
    // Resizing alone is not enough: a run over a store without valid data visits no point, so the
    // data is marked valid here.
    GridStore(int rows = 0, int cols = 0)
    {
        resize(rows, cols);
        validateData();
    }
    // Works from column and row and ignores the item's index, so an item with index 0 gives the
    // right point as well.
    ScanPt getScanPt(const SelectItem& item) const override
    {
        return ScanPt(Kr_1_1::Vec3d<float>(float(item.column), float(item.row), 1.0f));
    }
};

// Records every visited point and where the runner said it was.
class Recorder : public Tz::ScanPtVisitor {
public:
    // The default of -1 can't equal a number of cells, so such a recorder doesn't stop the run by
    // itself.
    explicit Recorder(int stopAfter = -1) : ScanPtVisitor(0, 0xFFFFFFFFu), stopAfter_(stopAfter) {}
    int visit(const FloatPoint& p) override
    {
        cells.emplace_back(getCurrentCol(), getCurrentRow());
        // Point, current cell and select item have to agree. A mismatch is counted rather than
        // reported here, so a broken runner gives one failed check instead of one per point.
        if (p.x != float(getCurrentCol()) || p.y != float(getCurrentRow()) ||
            getSelectItem().column != getCurrentCol() || getSelectItem().row != getCurrentRow())
            ++mismatches;
        return int(cells.size()) == stopAfter_ ? 1 : 0;
    }
    // Counted, not just flagged, so that a second call for the same run shows up too.
    void visitDone() override { ++done; }

    std::vector<Cell> cells;
    int mismatches = 0;
    int done = 0;

private:
    int stopAfter_;
};

// Counts the visited points, and separately those during which this thread really held the write
// lock. Without a lock of its own, underLock stays 0.
class Writer : public Tz::ScanPtWriteVisitor {
public:
    int visit(const FloatPoint&) override
    {
        ++visited;
        if (getLock() && getLock()->isThreadLocked(Tz::PtDataAccess::LOCK_WRITE))
            ++underLock;
        return 0;
    }
    int visited = 0;
    int underLock = 0;
};

// Lists the cells of a rectangle in the order a run should visit them. The upper bounds are
// exclusive: rowMajor(1, 1, 4, 2) gives (1, 1), (2, 1) and (3, 1).
std::vector<Cell> rowMajor(int c0, int r0, int c1, int r1)
{
    std::vector<Cell> cells;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            cells.emplace_back(c, r);
    return cells;
}

// ---- runners ------------------------------------------------------------------------------

TEST(PointSetRunVisitor, VisitsEveryPointRowMajorWithItsCell)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(3, 4);
    Recorder all;
    EXPECT_EQ(ps->runVisitor(all, 16), 0);
    EXPECT_EQ(all.cells, rowMajor(0, 0, 4, 3));
    EXPECT_EQ(all.mismatches, 0);
    EXPECT_EQ(all.done, 1);
    EXPECT_EQ(all.size(), 12u);

    // The right edge of 9 is cut to the 4 columns of the grid, which leaves columns 1 to 3 of row
    // 1.
    const CRect part(1, 1, 9, 2);  // clipped to the grid
    Recorder some;
    EXPECT_EQ(ps->runVisitor(some, 16, &part), 0);
    EXPECT_EQ(some.cells, rowMajor(1, 1, 4, 2));

    Recorder stops(5);
    EXPECT_EQ(ps->runVisitor(stops, 16), 0) << "a visitor that ends the run is no failure";
    EXPECT_EQ(stops.cells.size(), 5u);
    EXPECT_EQ(stops.done, 1);

    ps->unloadData();
    Recorder none;
    EXPECT_EQ(ps->runVisitor(none, 16), 0);
    EXPECT_TRUE(none.cells.empty()) << "without valid data there is no point";
}

// A GridStore that keeps its records in pages of five cells and has no point at (3, 2); it
// gives runs within a page, except from column 8 on.
class PagedStore : public GridStore {
public:
    // Copies the points into one row-major block. The block is not changed afterwards, so the
    // pointers that pointRun() hands out stay valid as long as the store lives.
    PagedStore(int rows, int cols) : GridStore(rows, cols)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                points_.push_back(GridStore::getScanPt(SelectItem{0, r, c}));
    }
    // The gap must be reported here as well as in pointRun(), so that single points and runs leave
    // out the same cell.
    SelectItem hitTestInRun(long row, long col, const SVec2i& size) const override
    {
        return row == 2 && col == 3 ? SelectItem() : GridStore::hitTestInRun(row, col, size);
    }
    // Describes up to count neighbouring points of one row, starting at col, and returns how many
    // there are. It returns 0 outside the grid, at the gap and from column 8 on; the caller then
    // has to fetch these cells one by one.
    long pointRun(long row, long col, long count, const SVec2i& size, Tz::PointRun& out) const override
    {
        if (row < 0 || row >= size.y || col < 0 || col >= 8 || (row == 2 && col == 3))
            return 0;
        // Here page is the flat index of the cell. The end is the nearest of the requested end,
        // the next multiple of five turned back into a column, and column 8. With 13 columns, row
        // 1 and column 0 give index 13; the next page starts at 15, so the run ends before column
        // 2.
        const long page = row * size.x + col, end = std::min({col + count, (page / 5 + 1) * 5 - row * size.x, 8L});
        // In row 2 a run that starts left of the gap also ends there: from column 1 the page would
        // reach to column 4, but the cut at 3 leaves two points.
        const long n = row == 2 && col < 3 ? std::min(end, 3L) - col : end - col;
        out.row = int(row), out.col = int(col), out.count = int(n), out.index = page;
        out.first = reinterpret_cast<const unsigned char*>(&points_[size_t(page)]);
        out.stride = sizeof(ScanPt);
        return n;
    }

private:
    std::vector<ScanPt> points_;
};

class RunRecorder : public Recorder {
public:
    using Recorder::Recorder;
    // Asks the runner for runs; the plain Recorder doesn't, which makes it the reference for the
    // comparison.
    bool takesRuns() const override { return true; }
    // Only counts the run and leaves the rest to the base class, which has to bring its points to
    // visit() for the cells to be recorded.
    int visitRun(const Tz::PointRun& run) override
    {
        ++runs;
        return ScanPtVisitor::visitRun(run);
    }
    int runs = 0;
};

TEST(PointSetRunVisitor, ParallelRunsGiveWhatSinglePointsGive)
{
    auto ps = Kr_1_1::makeSmart<PagedStore>(5, 13);
    std::vector<Cell> expected = rowMajor(0, 0, 13, 5);
    // The gap at column 3, row 2 is the one cell that no visitor may see.
    std::erase(expected, Cell(3, 2));
    // The five rows are shared out among one, two or three visitors. Visitor i of both lists has
    // to get the same band, so their cells can be compared pair by pair.
    for (const int n : {1, 2, 3}) {
        // Both vectors get their full size at once, because the lists below keep pointers to the
        // elements and growth would move them.
        std::vector<Recorder> plain(static_cast<size_t>(n));
        std::vector<RunRecorder> runs(static_cast<size_t>(n));
        std::list<Tz::ScanPtVisitor*> a, b;
        for (int i = 0; i < n; ++i)
            a.push_back(&plain[size_t(i)]), b.push_back(&runs[size_t(i)]);
        ASSERT_EQ(ps->runVisitorParallel(a, 16), 0);
        ASSERT_EQ(ps->runVisitorParallel(b, 16), 0);
        std::vector<Cell> all;
        int runCount = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(runs[size_t(i)].cells, plain[size_t(i)].cells) << n << " visitors, band " << i;
            EXPECT_EQ(runs[size_t(i)].size(), plain[size_t(i)].size());
            EXPECT_EQ(runs[size_t(i)].mismatches, 0);
            EXPECT_EQ(runs[size_t(i)].done, 1);
            all.insert(all.end(), plain[size_t(i)].cells.begin(), plain[size_t(i)].cells.end());
            runCount += runs[size_t(i)].runs;
        }
        // Pairs would sort by column first, so the comparison puts the row in front. After
        // sorting, it doesn't matter how the bands were dealt out.
        std::sort(all.begin(), all.end(), [](const Cell& x, const Cell& y) { return std::tie(x.second, x.first) < std::tie(y.second, y.first); });
        EXPECT_EQ(all, expected);
        // In each of the five rows, columns 0 to 7 are eight cells and a run holds at most five,
        // so a row needs two runs or more.
        EXPECT_GE(runCount, 5 * 2);
    }
    // A run visitor that ends the visit inside a run stops its band there.
    RunRecorder stops(7);
    std::list<Tz::ScanPtVisitor*> one{&stops};
    EXPECT_EQ(ps->runVisitorParallel(one, 16), 0);
    EXPECT_EQ(stops.cells, std::vector<Cell>(expected.begin(), expected.begin() + 7));
    EXPECT_EQ(stops.done, 1);
}

TEST(PointSetRunVisitor, WriteVisitorRunsUnderItsLockAndStopsOnSkip)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(2, 3);
    Writer w;
    // The visitor gets a plain pointer, so ps has to outlive the run.
    w.setLock(ps->scan().get());
    EXPECT_EQ(ps->runVisitor(w, 16), 0);
    EXPECT_EQ(w.visited, 6);
    EXPECT_EQ(w.underLock, 6);
    EXPECT_FALSE(ps->scan()->isThreadLocked(Tz::PtDataAccess::LOCK_WRITE)) << "released after the run";

    {
        // The third progress step returns nonzero, and the runner turns that into its own result
        // 24, unlike a visitor that ends the run itself and still gives 0.
        host::testkit::SkipScope skip(2);
        Writer skipped;
        EXPECT_EQ(ps->runVisitor(skipped, 16), 24);
        EXPECT_EQ(skipped.visited, 3) << "two progress steps pass, the third reports the skip";
    }

    // The first promise tells the test that the editor has its lock, the second tells the editor
    // to let go. Without the first, the run could start before the lock is taken.
    std::promise<void> held, letGo;
    std::thread editor([&] {
        Tz::PtDataAccessLock edit(ps->scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 0);
        held.set_value();
        letGo.get_future().wait();
    });
    held.get_future().wait();
    Writer refused;
    refused.setLock(ps->scan().get());
    // The editor is released only further down, so the run has to give up with an error; waiting
    // for the lock without limit would hang the test.
    EXPECT_EQ(ps->runVisitor(refused, 16), 32769);
    EXPECT_EQ(refused.visited, 0);
    letGo.set_value();
    editor.join();
}

// Every point asks to yield; a thread that wants the points exclusively starts waiting at the
// first point, and the clock moves 0.6 s at point `advanceAt`.
class Yielder : public Tz::ScanPtWriteVisitor {
public:
    Yielder(PointSet& ps, host::testkit::FakeClock& clock, int advanceAt) : ps_(ps), clock_(clock), advanceAt_(advanceAt)
    {
        setLock(ps.scan().get());
    }
    // The thread must be joined, because destroying a joinable std::thread ends the program. It
    // finishes once it got the exclusive lock, so the visitor's write lock has to be free by then.
    ~Yielder() override
    {
        if (waiter_.joinable())
            waiter_.join();
    }
    int visit(const FloatPoint&) override
    {
        ++visited;
        if (visited == 1) {
            waiter_ = std::thread([this] { Tz::PtDataAccessLock edit(ps_.scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 0); });
            // Wait until the other thread is really queued; otherwise the point at which the lock
            // is lent would depend on thread timing.
            while (!ps_.scan()->hasWaiters())
                std::this_thread::yield();
        }
        if (yieldWriteLock())
            yieldedAt.push_back(visited);
        // The clock moves after the yield attempt, so the new time counts from the next point on.
        if (visited == advanceAt_)
            clock_.advanceSeconds(0.6);
        return 0;
    }
    int visited = 0;
    std::vector<int> yieldedAt;

private:
    PointSet& ps_;
    host::testkit::FakeClock& clock_;
    int advanceAt_;
    std::thread waiter_;
};

TEST(PointSetRunVisitor, WriteVisitorYieldsItsLockToAWaiter)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(32, 32);
    {
        // The lock has been held long enough at once: the 256th point gives it away.
        host::testkit::FakeClock clock;
        Yielder y(*ps, clock, 1);
        EXPECT_EQ(ps->runVisitor(y, 16), 0);
        EXPECT_EQ(y.yieldedAt, std::vector<int>{256});
        // The grid has 1024 points, so later checks follow at 512, 768 and 1024, but the waiter
        // has been served by then and nobody else is waiting.
        EXPECT_EQ(y.yieldCount(), 1u);
    }
    {
        // Not before 0.5 s: the first 256 pass, the time passes at 300, the 512th yields.
        host::testkit::FakeClock clock;
        Yielder y(*ps, clock, 300);
        EXPECT_EQ(ps->runVisitor(y, 16), 0);
        EXPECT_EQ(y.yieldedAt, std::vector<int>{512});
    }
    // Not without a lock of the runner's, nor without waiters.
    host::testkit::FakeClock clock;
    // Ten seconds is well past the waiting time and 600 calls pass the 256th and the 512th, so
    // neither time nor count can be what prevents a yield below.
    clock.advanceSeconds(10.0);
    Writer plain;
    for (int i = 0; i < 600; ++i)
        EXPECT_FALSE(plain.yieldWriteLock());
    plain.setLock(ps->scan().get());
    // Sets the state that a runner would leave after locking, without locking; what is missing now
    // is a waiter.
    plain.setLockHeld(true);
    for (int i = 0; i < 600; ++i)
        EXPECT_FALSE(plain.yieldWriteLock());
}

// ---- selections ---------------------------------------------------------------------------

TEST(Selections, RectangleSelectsItsCellsClippedToThePointSet)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(4, 6);
    SmartPtr<Tz::ScanDataInterf> interf = ps->getScanDataInterf();
    ASSERT_EQ(interf->getPointSet(), ps.get());
    EXPECT_EQ(interf->sizeCols(), 6);
    EXPECT_EQ(interf->getScanPt(2, 5).x, 5.0f);

    // A selection can be made from the data interface or from the point set itself, as part is
    // below; both lead to the same points.
    auto whole = Kr_1_1::makeSmart<Tz::RectSelection>(interf.get(), 0, 0, interf->sizeCols(), interf->sizeRows());
    EXPECT_EQ(whole->sizeCols(), 6);
    EXPECT_EQ(whole->sizeRows(), 4);
    EXPECT_EQ(whole->countPoints(), 24u);
    EXPECT_EQ(whole->const_scan().get(), ps->scan().get());

    // Reaches beyond the 6 columns and 4 rows, so columns 4 and 5 of rows 2 and 3 remain.
    auto part = Kr_1_1::makeSmart<Tz::RectSelection>(ps.get(), 4, 2, 9, 7);
    Recorder r;
    EXPECT_EQ(part->visit(r, true), 0);
    EXPECT_EQ(r.cells, rowMajor(4, 2, 6, 4));
    EXPECT_TRUE(part->lastVisitFlag());
    EXPECT_EQ(part->hitTest({3, 2}).index, -1) << "outside the selection";
    // Positions are given as column, then row, and the index counts in the whole point set, not in
    // the selection: 3 * 6 + 5 = 23.
    EXPECT_EQ(part->hitTest({5, 3}).index, 3 * 6 + 5);
    EXPECT_EQ(part->getScanPt(part->hitTest({5, 3})).y, 3.0f);
    // A missed hit can be passed on without a check: it yields the null point.
    EXPECT_EQ(part->getScanPt(part->hitTest({0, 0})), PointSet::nullScanPt);

    // Equal left and right bounds select no column. That is a successful visit without points,
    // while a selection without a point set is an error.
    Tz::RectSelection empty(ps.get(), 3, 3, 3, 5);
    Recorder nothing;
    EXPECT_EQ(empty.visit(nothing, false), 0);
    EXPECT_TRUE(nothing.cells.empty());
    Tz::RectSelection orphan;
    EXPECT_EQ(orphan.visit(nothing, true), 27);
}

TEST(Selections, PolygonSelectsExactlyTheCellsInside)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(20, 30);
    // The seam-line strip: four vertices on cell corners.
    Tz::PolySelection strip(ps->getScanDataInterf().get(), 0, 0, 0, 0);
    // The polygon replaces the empty rectangle given to the constructor. Its right and lower edges
    // are exclusive, so 10 columns times 3 rows give 30 cells.
    strip.setPolygon({{0, 2}, {10, 2}, {10, 5}, {0, 5}}, true);
    Recorder r;
    EXPECT_EQ(strip.visit(r, true), 0);
    EXPECT_EQ(r.cells, rowMajor(0, 2, 10, 5));
    EXPECT_EQ(strip.countPoints(), 30u);

    // Random star-shaped polygons against OpenCV's point-in-polygon test of the centres.
    std::mt19937 rng(7);
    // Around the centre (15, 10) a radius of up to 12 can put vertices above or below the 20 rows,
    // so polygons that leave the grid are covered as well.
    std::uniform_real_distribution<double> radius(2.0, 12.0);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 3 + trial % 9;
        Tz::Point2dSet vertices;
        std::vector<cv::Point2f> contour;
        for (int i = 0; i < n; ++i) {
            // The angle grows with each vertex, which keeps the outline star-shaped, and trial % 3
            // turns it by 0, 1/6 or 1/3 of a step.
            const double a = 2 * std::numbers::pi * (i + 0.5 * (trial % 3) / 3.0) / n;
            const double rr = radius(rng);
            const int x = int(std::lround(15 + rr * std::cos(a)));
            const int y = int(std::lround(10 + rr * std::sin(a)));
            vertices.push_back({x, y});
            contour.emplace_back(float(x), float(y));
        }
        Tz::PolySelection poly(ps.get(), 0, 0, 0, 0);
        poly.setPolygon(vertices, false);
        int disagreements = 0;
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 30; ++col) {
                // Vertices lie on cell corners, so the centre of a cell is half a unit further in
                // both directions.
                const double side = cv::pointPolygonTest(contour, cv::Point2f(col + 0.5f, row + 0.5f), false);
                if (side == 0)
                    continue;  // on an edge: either answer is right
                if (poly.contains(col, row) != (side > 0))
                    ++disagreements;
            }
        EXPECT_EQ(disagreements, 0);
    }

    // Starts with a rectangle over the whole grid, so a polygon that was ignored would show up as
    // 600 points.
    Tz::PolySelection degenerate(ps.get(), 0, 0, 30, 20);
    degenerate.setPolygon({{0, 0}, {5, 5}}, true);
    EXPECT_EQ(degenerate.countPoints(), 0u) << "fewer than three vertices select nothing";
}

// ---- factory and tree object --------------------------------------------------------------

// Creators hand over one reference.
PointSet* makeGrid()
{
    auto* p = new GridStore(2, 2);
    p->addRef();
    return p;
}
// The object is handed over with a count of zero; the factory has to take the first reference
// itself.
PointSet* makeUnreferenced() { return new GridStore(1, 1); }
PointSet* makeNothing() { return nullptr; }
PointSet* makeThrowing() { throw std::runtime_error("no memory for points"); }

class FactoryStorage : public storage_test::TempFolder {};

TEST_F(FactoryStorage, CreatesAndReadsPointSets)
{
    host::testkit::LogCapture log;
    Tz::PointSetFactory factory;
    factory.registerType(String("Grid"), &makeGrid, String());
    factory.registerType(String("Nothing"), &makeNothing, String());
    factory.registerType(String("Throwing"), &makeThrowing, String());
    factory.registerType(String("Unreferenced"), &makeUnreferenced, String());

    SmartPtr<PointSet> grid = factory.create(String("Grid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->getRefCount(), 1u) << "the creator's reference is the caller's";
    EXPECT_NE(dynamic_cast<GridStore*>(grid.get()), nullptr);
    // An empty result, an exception and an unknown key look alike to the caller: each gives null,
    // and the exception doesn't get out of create().
    EXPECT_EQ(factory.create(String("Nothing")), nullptr);
    EXPECT_EQ(factory.create(String("Throwing")), nullptr);
    EXPECT_EQ(factory.create(String("Unknown")), nullptr);
    SmartPtr<PointSet> adopted = factory.create(String("Unreferenced"));
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->getRefCount(), 1u) << "an unreferenced result is adopted, not freed";

    // Differs from the 2 by 2 that the creator sets, so the sizes checked after reading can only
    // come from the saved data.
    grid->numRows = 5;
    grid->numCols = 9;
    ASSERT_EQ(grid->save(Tz::FileInfo(String(path("p"))), false, false), 0);

    Tz::FileInfo where(String(path("p")));
    SmartPtr<PointSet> byKey = factory.readPointSet(String("Grid"), where);
    ASSERT_NE(byKey, nullptr);
    EXPECT_NE(dynamic_cast<GridStore*>(byKey.get()), nullptr);
    EXPECT_EQ(byKey->numCols, 9);

    // The stored key: the host's own "PointSet" needs no registration.
    SmartPtr<PointSet> byContent = factory.readPointSet(String(path("p")));
    ASSERT_NE(byContent, nullptr);
    EXPECT_EQ(byContent->numRows, 5);

    EXPECT_EQ(factory.readPointSet(String(path("missing"))), nullptr);
    // The file is there but its row count is no number, so reading must fail as a whole instead of
    // returning a half-filled point set.
    writeFile(root() / "broken" / "PointSetInfo", "PointSet {\n NumRows x\n}\n");
    EXPECT_EQ(factory.readPointSet(String(path("broken"))), nullptr);
    writeFile(root() / "foreign" / "PointSetInfo", "Scan2DataBase {\n}\n");
    EXPECT_EQ(factory.readPointSet(String(path("foreign"))), nullptr) << "a key nobody registered";
    // Only a lower bound, so a failure may write more than one message.
    EXPECT_GE(log.count(host::log::Error), 4u);
}

// The container is a back link from the point set to its object. It has to follow when the point
// set is replaced and be cleared when the object goes, because the point set can live longer.
TEST(PtSetObjectPointSet, ObjectShowsItsPointSet)
{
    auto ps = Kr_1_1::makeSmart<GridStore>(1, 1);
    {
        auto object = Kr_1_1::makeSmart<Tz::PtSetObject>();
        EXPECT_EQ(object->getScanDataInterf(), nullptr);
        object->setPointSet(ps);
        EXPECT_EQ(ps->getContainer(), object.get());
        SmartPtr<Tz::ScanDataInterf> interf = object->getScanDataInterfOnHand();
        ASSERT_NE(interf, nullptr);
        EXPECT_EQ(interf->getPointSet(), ps.get());
        EXPECT_EQ(interf->getPtSetObject(), object.get());

        auto other = Kr_1_1::makeSmart<GridStore>(1, 1);
        object->setPointSet(other);
        EXPECT_EQ(ps->getContainer(), nullptr) << "the replaced point set is let go";
        EXPECT_EQ(other->getContainer(), object.get());
        // Put ps back, so that the end of this scope tests the release by the object's destruction
        // and not the earlier replacement.
        object->setPointSet(ps);
    }
    EXPECT_EQ(ps->getContainer(), nullptr) << "the object is gone";
}

} // namespace
