// The deletion pass: what a deleted or highlighted point keeps, the order of the scan calls, the
// yield of the exclusive lock to a waiting reader, and the loading-thread registration of the
// workers.
#include "FilterTestKit.h"

#include "host/testkit/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using namespace std::chrono_literals;

// Gives run() the base-class pointer it takes, built from the raw pointer of s, so the test and
// the filter work on the same store and the test can inspect it through s afterwards.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(const Kr_1_1::SmartPtr<SpyStore>& s)
{
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
}

// 4 x 5 points with normal code 100 row + column; the points of column 2 are dark (50).
constexpr int R = 4, C = 5;
// The normal code tells the points apart: row 2, column 3 gets 203, so data moved to a wrong cell
// would show. With the threshold of 100 used below, reflectance 50 is a hit and 700 is not, which
// makes one hit per row.
ScanPt cell(int r, int c)
{
    ScanPt p = at(R, C, r, c, 3.0 + r);
    p.normal = static_cast<int16_t>(100 * r + c);
    p.color.setRawReflectance(c == 2 ? 50 : 700);
    return p;
}

// The store logs calls just while the calling thread holds the exclusive lock, so the reads of the
// two workers, made under the read lock, stay out of the event list.
TEST(Deletion, RevertsThenZeroesTheCoordinatesAndKeepsTheRest)
{
    auto scan = makeSpyGrid(R, C, cell);
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
    f->setThreadCount(2);
    ASSERT_FALSE(f->getHighlightFilteredPoints());
    EXPECT_EQ(f->run(base(scan)), R);
    std::vector<std::string> expected;
    for (int r = 0; r < R; ++r) {
        // Point indices run along the rows: column 2 of rows 0 to 3 gives 2, 7, 12 and 17. The
        // three calls for one point must come together and in this order before the next point
        // starts.
        const std::string i = std::to_string(r * C + 2);
        expected.insert(expected.end(), {"revert " + i, "read " + i, "write " + i});
    }
    EXPECT_EQ(scan->events(), expected);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const ScanPt p = scan->getScanPt(r, c);
            const ScanPt want = cell(r, c);
            // Normal and colour are compared for the deleted points too, since deletion may clear
            // nothing but the position. The untouched points must match in the whole record.
            EXPECT_EQ(p.normal, want.normal);
            EXPECT_EQ(p.color, want.color);
            EXPECT_EQ(p.isNullPosition(), c == 2) << r << ", " << c;
            if (c != 2) {
                EXPECT_EQ(p, want);
            }
        }
    EXPECT_FALSE(scan->isColorizedImage());
}

TEST(Deletion, HighlightingColoursRedAndKeepsThePosition)
{
    // Has to stand before the filter is created, because the switch is read in the constructor;
    // setting it later would leave this filter deleting points.
    const HighlightScope highlight(true);
    auto scan = makeSpyGrid(R, C, cell);
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
    ASSERT_TRUE(f->getHighlightFilteredPoints()) << "read from attribute 198 at construction";
    // One bit is set beforehand to show that the run adds its bits to the mode and does not
    // replace it: 0x01 becomes 0x07.
    scan->setColorMode(0x01);
    EXPECT_EQ(f->run(base(scan)), R);
    EXPECT_EQ(scan->getColorMode(), 0x01 | 0x06) << "the scan shows a colourised image";
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const ScanPt p = scan->getScanPt(r, c);
            EXPECT_FALSE(p.isNullPosition());
            EXPECT_EQ(p.color, c == 2 ? Color(255, 0, 0, 1) : cell(r, c).color);
        }
    EXPECT_TRUE(scan->isColorizedImage());
    EXPECT_TRUE(scan->events().empty()) << "no revert, no point rewritten";
}

// All 1600 points are hits, so the deletion pass is long enough to cross several multiples of 256.
// The clock stands still until the hook moves it, which fixes the one check that can find the lock
// held for long enough.
TEST(Deletion, TheExclusiveLockIsYieldedToAWaitingReaderAtThe256Boundary)
{
    constexpr int N = 40;
    host::testkit::FakeClock clock;
    auto scan = makeSpyGrid(N, N, [](int r, int c) { return at(N, N, r, c, 4.0); });
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(65535));
    f->setThreadCount(1);

    std::atomic<int> writes{0};
    std::atomic<int> readerGotIn{-1};
    std::thread reader;
    // Runs on the deleting thread after each write, with the exclusive lock still held, so a
    // reader started here has to wait.
    scan->afterWrite = [&] {
        // The 300th write lies between the checks at 256 and 512: the first has passed with no
        // time elapsed, the second is the earliest that can yield.
        if (++writes != 300)
            return;
        // Half a second later a reader asks for the points.
        clock.advanceSeconds(0.6);
        reader = std::thread([&] {
            Tz::PtDataAccessLock lock(scan->scan().get(), Tz::PtDataAccess::LOCK_READ, 0);
            // Taken while the read lock is held, so no deletion can run in between and the number
            // is exact.
            readerGotIn = writes.load();
        });
        // The hook returns once the reader is queued; otherwise the pass could reach 512 before
        // anyone waits. The limit uses real time, because the fake clock does not move by itself,
        // and keeps a failure from hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!scan->scan()->hasWaiters() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    EXPECT_EQ(f->run(base(scan)), N * N);
    // The reader refers to locals of this test and stores its result late, so it must have ended
    // before the result is checked.
    reader.join();
    EXPECT_EQ(readerGotIn.load(), 512) << "the first check after the clock moved";
    EXPECT_EQ(writes.load(), N * N) << "every marked point is still deleted";
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            ASSERT_TRUE(scan->getScanPt(r, c).isNullPosition());
}

TEST(Deletion, WorkersOnALoadingScanAreLoadingThreadsForTheirBlockOnly)
{
    auto scan = makeSpyGrid(R, C, cell);
    auto rec = std::make_shared<Recorder>();
    // Five threads for five columns give blocks of one column each, hence the five registrations
    // expected below.
    Kr_1_1::SmartPtr<RecordingFilter> f(new RecordingFilter(3, 3, C, rec));
    const auto before = scan->callCounts();
    {
        const Tz::PointSet::HandleLoadingState loading(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        ASSERT_TRUE(scan->isLoading());
        f->run(base(scan));
    }
    ASSERT_EQ(rec->windows.size(), static_cast<size_t>(R * C));
    for (const auto& w : rec->windows)
        EXPECT_TRUE(w.loadingThread);
    const auto after = scan->callCounts();
    EXPECT_EQ(after.addLoadingThread - before.addLoadingThread, unsigned(C)) << "one registration per block";
    EXPECT_EQ(after.removeLoadingThread - before.removeLoadingThread, unsigned(C));
    EXPECT_EQ(after.unmatchedRemoveLoadingThread, before.unmatchedRemoveLoadingThread);
    // The test's own thread must not be left registered once the workers are done.
    EXPECT_FALSE(scan->isALoadingThread());

    // Not loading: nobody registers.
    rec->windows.clear();
    // The same filter runs again after the loading scope has ended, which shows that the loading
    // state is looked up for each run and not kept from the first.
    f->run(base(scan));
    for (const auto& w : rec->windows)
        EXPECT_FALSE(w.loadingThread);
    EXPECT_EQ(scan->callCounts().addLoadingThread, after.addLoadingThread);
}

} // namespace
