// The ring buffer of the line filters and the line framework: how lines split into blocks,
// what every position receives, where a skip stops, when finishWorker runs and what the
// deletion pass deletes.
#include "FilterTestKit.h"

#include "filters/FastRingBuf.h"
#include "filters/FilterLineBase.h"
#include "filters/LineFilters.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

namespace {

using namespace filtertest;
using Tz::Kelvo::FilterLineBase;
using V3 = Kr_1_1::Vec3d<double>;

// The vector gets three different components, 3 giving (3, -3, 6), so swapped or dropped
// components are noticed.
template <class T>
T valueOf(double v)
{
    if constexpr (std::is_same_v<T, double>)
        return v;
    else
        return T(v, -v, 2 * v);
}

template <class T>
class Ring : public ::testing::Test {};
using RingTypes = ::testing::Types<double, V3>;
TYPED_TEST_SUITE(Ring, RingTypes);

// Position 0 is the oldest entry still held and 15 the newest. After 20 pushes into 16 places the
// values 1 to 4 are overwritten, so position 0 reads 5 and position 15 reads 20.
TYPED_TEST(Ring, HoldsTheLatestEntriesOldestFirst)
{
    Tz::FastRingBuf<TypeParam> ring;
    ring.resize(16);
    ASSERT_EQ(ring.capacity(), 16u);
    // One less than the capacity, so that for a power of two a bitwise AND can wrap an index.
    EXPECT_EQ(ring.mask(), 15u);
    for (int v = 1; v <= 20; ++v)
        ring.push(valueOf<TypeParam>(v));
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(ring.at(k), valueOf<TypeParam>(5.0 + static_cast<double>(k))) << "position " << k;

    // A copy has the same entries in the same order; a push into it leaves the original.
    Tz::FastRingBuf<TypeParam> copy(ring);
    copy.push(valueOf<TypeParam>(21));
    EXPECT_EQ(copy.at(15), valueOf<TypeParam>(21));
    EXPECT_EQ(ring.at(15), valueOf<TypeParam>(20));

    ring.clear();
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(ring.at(k), TypeParam{});
}

TYPED_TEST(Ring, SizesArePowersOfTwoAndZeroIsInert)
{
    Tz::FastRingBuf<TypeParam> ring;
    // Rounded up to the next power of two, from 18 to 32, since the mask works for such sizes
    // alone.
    ring.resize(18);
    EXPECT_EQ(ring.capacity(), 32u);
    EXPECT_EQ(ring.mask(), 31u);
    // Gives the ring content before it is shrunk, so that the checks below would notice a leftover
    // entry.
    ring.push(valueOf<TypeParam>(3));
    ring.resize(0);
    EXPECT_EQ(ring.capacity(), 0u);
    EXPECT_EQ(ring.mask(), 0u);
    EXPECT_EQ(ring.storageBytes(), 0u);
    // Without storage a push has to be dropped, and a read at whatever position gives a default
    // value instead of touching memory.
    ring.push(valueOf<TypeParam>(7));
    for (size_t k : {size_t{0}, size_t{1}, size_t{1000}})
        EXPECT_EQ(ring.at(k), TypeParam{});
    // The smallest real size has a mask of 0, so each push lands in the one place there is. It
    // also shows that a ring can grow again after zero.
    ring.resize(1);
    ring.push(valueOf<TypeParam>(9));
    EXPECT_EQ(ring.at(0), valueOf<TypeParam>(9));
}

// What a recording line filter saw.
struct LineRecord {
    // The clones run on several threads and write to one record, so each append is made under this
    // lock. Entries of different lines can interleave, but a line belongs to one clone and its
    // entries stay in order.
    std::mutex mutex;
    struct Point {
        int clone, line, position, row, col;
        ScanPt point;
    };
    std::vector<Point> points;
    std::vector<std::pair<int, int>> endLines;  // (clone, line), in each clone's order
    std::vector<int> endLinePositions;          // currentLinePosition during endLine
    std::vector<int> finishWorkerClones;
    std::vector<bool> finishWorkerExclusive;
    // Atomic, since the mutex is not taken when a clone draws its number.
    std::atomic<int> nextClone{0};
};

// Records every point and line end; marks the positions of `marks` (line, position).
class RecordingLineFilter : public FilterLineBase {
public:
    RecordingLineFilter(bool columns, unsigned threads, std::shared_ptr<LineRecord> record,
                        std::set<std::pair<int, int>> marks = {})
        : FilterLineBase(columns, threads), record_(std::move(record)), marks_(std::move(marks))
    {
    }
    // The copy shares the record with the original but has its own marks and a new number, counted
    // from 0 in the order of cloning. The original keeps -1, so its number in the record would
    // show that it had worked on lines itself.
    Kr_1_1::SmartPtr<FilterLineBase> clone() const override
    {
        auto* c = new RecordingLineFilter(*this);
        c->id_ = record_->nextClone++;
        return Kr_1_1::SmartPtr<FilterLineBase>(c);
    }
    // Returns 1 for a marked position and 0 otherwise, so the hits of a run equal the number of
    // marks it met. The lock covers the shared record alone; the marks are the clone's own copy
    // and need none.
    int processPoint(const ScanPt& p, int position, DeletionMask& mask) override
    {
        {
            std::lock_guard lock(record_->mutex);
            record_->points.push_back({id_, currentLine(), position, currentRow_, currentCol_, p});
        }
        if (!marks_.count({currentLine(), position}))
            return 0;
        markForDeletion(position, mask);
        return 1;
    }
    int endLine(DeletionMask&) override
    {
        std::lock_guard lock(record_->mutex);
        record_->endLines.emplace_back(id_, currentLine());
        // Noted to show where the framework stands once a line is done, which is one past the last
        // position.
        record_->endLinePositions.push_back(currentLinePosition());
        return 0;
    }
    void finishWorker(Tz::PtDataAccessLock*) override
    {
        std::lock_guard lock(record_->mutex);
        record_->finishWorkerClones.push_back(id_);
        // Asks about the calling thread, so this holds just if the framework calls finishWorker
        // while that thread has the exclusive lock.
        record_->finishWorkerExclusive.push_back(scan_->scan()->isThreadLocked(Tz::PtDataAccess::LOCK_EXCLUSIVE));
    }

private:
    RecordingLineFilter(const RecordingLineFilter&) = default;
    std::shared_ptr<LineRecord> record_;
    std::set<std::pair<int, int>> marks_;
    int id_ = -1;
};

// A spy grid whose cells listed in `missing` (row, col) have no point.
class HoleyStore : public SpyStore {
public:
    // The points stay in the store and just the lookup hides them. The test can therefore fill all
    // cells and still have the filter find gaps.
    std::set<std::pair<long, long>> missing;
    Tz::SelectItem hitTestInGrid(long row, long col, const SVec2i& size) const override
    {
        if (missing.count({row, col}))
            return Tz::SelectItem();
        return SpyStore::hitTestInGrid(row, col, size);
    }
};

// Makes a second owner from a raw pointer while the caller's pointer still holds the scan. This
// needs a reference count that lives in the object itself.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(Tz::Scan2DataBase* s) { return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s); }

TEST(LineFramework, LinesSplitIntoBlocksByColumnOrByRow)
{
    const auto record = std::make_shared<LineRecord>();
    const RecordingLineFilter columns(true, 2, record);
    // The arguments are rows and columns. 5 columns for 2 threads give blocks of 3, rounded up, so
    // the second gets the remaining 2. The end is exclusive, and the rectangle holds left, top,
    // right and bottom.
    const auto blocks = columns.lineBlocks(4, 5);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, 0);
    EXPECT_EQ(blocks[0].end, 3);
    EXPECT_EQ(blocks[1].first, 3);
    EXPECT_EQ(blocks[1].end, 5);
    EXPECT_EQ(blocks[1].rect, CRect(3, 0, 5, 4));

    const RecordingLineFilter rows(false, 3, record);
    // 7 rows for 3 threads give 3, 3 and 1. The columns are not divided, so each rectangle spans
    // all 5.
    const auto byRow = rows.lineBlocks(7, 5);
    ASSERT_EQ(byRow.size(), 3u);
    EXPECT_EQ(byRow[0].rect, CRect(0, 0, 5, 3));
    EXPECT_EQ(byRow[1].rect, CRect(0, 3, 5, 6));
    EXPECT_EQ(byRow[2].rect, CRect(0, 6, 5, 7));
    EXPECT_EQ(RecordingLineFilter(true, 8, record).lineBlocks(4, 3).size(), 3u) << "no empty block";
}

TEST(LineFramework, EveryPositionInOrderMissingCellsAsNullPointsAndDeletionByOrientation)
{
    constexpr int R = 4, C = 5;
    for (const bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "columns" : "rows");
        Kr_1_1::SmartPtr<HoleyStore> scan = Tz::testsupport::makeGridStore<HoleyStore>(R, C);
        // Each cell gets its own distance, from 5.0 to 8.4, so a point handed over for the wrong
        // cell is noticed. The base class is named explicitly to bypass overrides in the spy
        // store.
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                scan->Tz::Scan2DataXYZ::setScanPt(r, c, at(R, C, r, c, 5.0 + r + 0.1 * c));
        scan->missing = {{1, 2}, {3, 4}};
        // Taken before the run, because the deletion changes the scan that is compared later.
        std::map<std::pair<int, int>, ScanPt> before;
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                before[{r, c}] = scan->Tz::Scan2DataXYZ::getScanPt(r, c);
        const auto record = std::make_shared<LineRecord>();
        // (line, position): column 1 row 2 and column 4 row 0, as the orientation names them.
        const std::set<std::pair<int, int>> marks =
            columns ? std::set<std::pair<int, int>>{{1, 2}, {4, 0}} : std::set<std::pair<int, int>>{{2, 1}, {0, 4}};
        Kr_1_1::SmartPtr<RecordingLineFilter> f(new RecordingLineFilter(columns, 2, record, marks));
        // Filling the store may have counted calls already, so the difference is checked: one run
        // with hits makes exactly one call.
        const int modifiedBefore = scan->modifiedDataCalls.load();
        EXPECT_EQ(f->run(base(scan.get())), 2);
        EXPECT_TRUE(f->lastRunComplete());
        EXPECT_EQ(scan->modifiedDataCalls.load(), modifiedBefore + 1) << "setModifiedData after the deletion";
        EXPECT_TRUE(scan->modifiedFlags() & Tz::PointSet::MODIFIED_GENERAL) << "finishRun with hits";

        // 20 calls for the 4 x 5 grid: the two missing cells are handed over too, as null points,
        // so that positions have no gaps.
        ASSERT_EQ(record->points.size(), static_cast<size_t>(R * C));
        // Lines of different blocks can finish in either order, so the points are sorted by line
        // while their order within a line is kept.
        std::map<int, std::vector<int>> positionsByLine;
        for (const auto& p : record->points) {
            positionsByLine[p.line].push_back(p.position);
            EXPECT_EQ(p.line, columns ? p.col : p.row);
            EXPECT_EQ(p.position, columns ? p.row : p.col);
            const ScanPt want = scan->missing.count({p.row, p.col}) ? ScanPt{} : before[{p.row, p.col}];
            EXPECT_EQ(p.point, want) << "cell " << p.row << ", " << p.col;
        }
        const int lines = columns ? C : R, positions = columns ? R : C;
        ASSERT_EQ(static_cast<int>(positionsByLine.size()), lines);
        for (const auto& [line, ps] : positionsByLine) {
            std::vector<int> want(static_cast<size_t>(positions));
            // Comparing with 0, 1, 2 and so on finds a position that is left out, repeated or out
            // of order.
            std::iota(want.begin(), want.end(), 0);
            EXPECT_EQ(ps, want) << "line " << line << " in order";
        }
        EXPECT_EQ(record->endLines.size(), static_cast<size_t>(lines));
        for (int p : record->endLinePositions)
            EXPECT_EQ(p, positions) << "endLine sees one past the line's end";

        // Deleted: (row 2, column 1) and (row 0, column 4) whatever the orientation.
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                // The marks name the same two cells in both orientations, so the expected
                // deletions do not depend on it. A mix-up of line and position would delete other
                // cells.
                const bool deleted = (r == 2 && c == 1) || (r == 0 && c == 4);
                EXPECT_EQ(scan->getScanPt(r, c).isNullPosition(), deleted) << r << ", " << c;
            }
        EXPECT_EQ(record->finishWorkerClones, (std::vector<int>{0, 1})) << "once per clone in block order";
        EXPECT_EQ(record->finishWorkerExclusive, (std::vector<bool>{true, true}));
    }
}

// One thread keeps the count predictable. The skip is seen after the third line, so 3 x 6 points
// are recorded, the run counts as incomplete, and finishWorker is still called.
TEST(LineFramework, ASkipStopsAfterTheWholeLine)
{
    constexpr int R = 6, C = 8;
    auto scan = makeSpyGrid(R, C, [](int r, int c) { return at(R, C, r, c, 5.0); });
    const auto record = std::make_shared<LineRecord>();
    Kr_1_1::SmartPtr<RecordingLineFilter> f(new RecordingLineFilter(true, 1, record));
    {
        // Asked after every line: lines 0 and 1 go on, line 2 is the last.
        const host::testkit::SkipScope skip(2);
        f->run(base(scan.get()));
    }
    EXPECT_FALSE(f->lastRunComplete());
    EXPECT_EQ(record->points.size(), static_cast<size_t>(3 * R)) << "three whole lines";
    EXPECT_EQ(record->endLines, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(record->finishWorkerClones, (std::vector<int>{0}));
}

TEST(LineFramework, AWorkerWithoutItsLockIsLoggedWithItsLines)
{
    constexpr int R = 4, C = 6;
    auto scan = makeSpyGrid(R, C, [](int r, int c) { return at(R, C, r, c, 5.0); });
    const auto record = std::make_shared<LineRecord>();
    Kr_1_1::SmartPtr<RecordingLineFilter> f(new RecordingLineFilter(false, 2, record));
    host::testkit::LogCapture log;
    host::testkit::FaultScope faults("lock.try", {2, 1});
    // Both faults are set before the run, so that one of the two workers ends up without its lock.
    faults.arm("lock.wait", {0, 1});
    f->run(base(scan.get()));
    EXPECT_FALSE(f->lastRunComplete());
    const auto entry = log.find(Kr_1_1::String(L"Filter block skipped, point data not available: rows "));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->level, 3);
    const std::string text = entry->text.toUtf8();
    // Which of the two threads meets the faults depends on scheduling, so either half of the rows
    // is accepted.
    EXPECT_TRUE(text.ends_with("rows 0-1") || text.ends_with("rows 2-3")) << text;
    EXPECT_EQ(record->points.size(), static_cast<size_t>(2 * C)) << "the other block's two rows";
    // A finishWorker override must therefore cope with a copy that has not seen a single point.
    EXPECT_EQ(record->finishWorkerClones.size(), 2u) << "also the skipped block's copy";
}

TEST(LineFramework, ASharedMaskLeavesTheScanUnmodified)
{
    // A streak at rows 20 .. 22 of one column; with a shared mask it clears bits instead.
    constexpr int R = 40, C = 1;
    // Three points step from a surface at 10 to one at 20, at 12, 15 and 18. The long even
    // stretches on both sides leave nothing else to hit.
    auto scan = makeSpyGrid(R, C, [](int r, int c) {
        const double d = r < 20 ? 10.0 : r == 20 ? 12.0 : r == 21 ? 15.0 : r == 22 ? 18.0 : 20.0;
        return at(R, C, r, c, d);
    });
    Tz::Kelvo::FilterStreak::Parameters p;
    // Indexed by row, then column, and true means keep. It starts all true, so the cleared bits
    // are exactly the filter's hits.
    p.sharedMask = std::make_shared<DeletionMask>(R, std::vector<bool>(C, true));
    Kr_1_1::SmartPtr<Tz::Kelvo::FilterStreak> f(new Tz::Kelvo::FilterStreak(p, 1));
    EXPECT_EQ(f->run(base(scan.get())), 3);
    // In the earlier test a run with hits sets this flag. With a shared mask the hits go into the
    // mask and the scan stays as it was.
    EXPECT_FALSE(scan->modifiedFlags() & Tz::PointSet::MODIFIED_GENERAL);
    for (int r = 0; r < R; ++r)
        EXPECT_EQ((*p.sharedMask)[static_cast<size_t>(r)][0], r < 20 || r > 22) << r;
    for (int r = 0; r < R; ++r)
        EXPECT_FALSE(scan->getScanPt(r, 0).isNullPosition()) << "nothing deleted";
}

} // namespace
