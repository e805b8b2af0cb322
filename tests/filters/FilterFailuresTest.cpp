// Runs that cannot do all of their work: locks held elsewhere or refused, a user who skips,
// no scan, a filter that refuses its scan. What was marked is still deleted and counted, what
// was not reached stays, and the run says it was not complete.
#include "FilterTestKit.h"

#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/SkipControl.h"
#include "support/LockBlocker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;

constexpr int R = 6, C = 10;

Kr_1_1::SmartPtr<SpyStore> grid()
{
    return makeSpyGrid(R, C, [](int r, int c) { return at(R, C, r, c, 5.0 + 0.01 * c); });
}

Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(const Kr_1_1::SmartPtr<SpyStore>& s)
{
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
}

// Every point hit: reflectance below 65535.
Kr_1_1::SmartPtr<FilterDarkPoints> hitAll(unsigned threads)
{
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(65535));
    f->setThreadCount(threads);
    return f;
}

int deletedPoints(const Tz::Scan2DataBase& s, std::vector<bool>* columnTouched = nullptr)
{
    int n = 0;
    if (columnTouched)
        columnTouched->assign(C, false);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            if (s.getScanPt(r, c).isNullPosition()) {
                ++n;
                if (columnTouched)
                    (*columnTouched)[static_cast<size_t>(c)] = true;
            }
    return n;
}

TEST(FilterFailures, AnExclusiveHolderElsewhereEndsTheRunAfterTheTimeOut)
{
    auto scan = grid();
    auto f = hitAll(2);
    const Tz::testsupport::LockBlocker blocker(scan->scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f->run(base(scan)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40)) << "the scaled 5.0 s";
    EXPECT_FALSE(f->lastRunComplete());
    EXPECT_EQ(deletedPoints(*scan), 0);
    EXPECT_FALSE(scan->modifiedFlags() & Tz::PointSet::MODIFIED_GENERAL);
}

TEST(FilterFailures, AWorkerWithoutItsLockLeavesExactlyItsColumnsUntested)
{
    auto scan = grid();
    auto f = hitAll(4);
    host::testkit::LogCapture log;
    // The run's own two tries pass; the first worker's try and its timed wait fail.
    host::testkit::FaultScope faults("lock.try", {2, 1});
    faults.arm("lock.wait", {0, 1});
    const int hits = f->run(base(scan));
    EXPECT_FALSE(f->lastRunComplete());

    const auto entry = log.find(Kr_1_1::String(L"Filter block skipped, point data not available: columns "));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->level, 3);
    EXPECT_EQ(log.count(3), 1u);
    const std::string text = entry->text.toUtf8();
    int first = -1, last = -1;
    char tail = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.rfind("columns "), "columns %d-%d%c", &first, &last, &tail), 2) << text;
    std::vector<bool> touched;
    EXPECT_EQ(deletedPoints(*scan, &touched), hits);
    EXPECT_EQ(hits, R * (C - (last - first + 1)));
    for (int c = 0; c < C; ++c)
        EXPECT_EQ(touched[static_cast<size_t>(c)], c < first || c > last) << "column " << c;
}

TEST(FilterFailures, ASkipStopsEveryBlockBeforeItsNextColumn)
{
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        auto scan = grid();
        auto f = hitAll(threads);
        int hits;
        {
            const host::testkit::SkipScope skip(4);
            hits = f->run(base(scan));
        }
        EXPECT_EQ(hits, 4 * R) << "four columns were tested before the skip";
        EXPECT_EQ(deletedPoints(*scan), hits) << "what was marked is deleted";
        EXPECT_FALSE(f->lastRunComplete());
        if (threads == 1) {
            std::vector<bool> touched;
            deletedPoints(*scan, &touched);
            EXPECT_EQ(touched, (std::vector<bool>{true, true, true, true, false, false, false, false, false, false}));
        }
    }
}

TEST(FilterFailures, ALateLockFailureEndsThePassOrTheRun)
{
    struct Case {
        const char* name;
        int passingTries;  // tries before the refused one
        int hits;
        int deleted;
    };
    // One worker: tries 1 and 2 are the run's, 3 the worker's, 4 finishPass's, 5 the deletion's.
    // Without finishPass's lock the pass counts no hit, yet its marks are deleted; without the
    // deletion's the run ends with the hits of the passes before.
    for (const Case& c : {Case{"finishPass", 3, 0, R * C}, Case{"deletion", 4, 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto scan = grid();
        auto f = hitAll(1);
        host::testkit::FaultScope faults("lock.try", {static_cast<uint64_t>(c.passingTries), 1});
        faults.arm("lock.wait", {0, 1});
        EXPECT_EQ(f->run(base(scan)), c.hits);
        EXPECT_EQ(deletedPoints(*scan), c.deleted);
        EXPECT_FALSE(f->lastRunComplete());
    }
}

class RefusingFilter : public RecordingFilter {
public:
    using RecordingFilter::RecordingFilter;
    int prepareRun(Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan) override
    {
        RecordingFilter::prepareRun(std::move(scan));
        return 5;
    }
};

TEST(FilterFailures, NoScanOrARefusedScanTouchesNothing)
{
    auto scan = grid();
    auto rec = std::make_shared<Recorder>();
    Kr_1_1::SmartPtr<RefusingFilter> refusing(new RefusingFilter(1, 1, 2, rec, true));
    const auto before = scan->scan()->callCounts();
    EXPECT_EQ(refusing->run(base(scan)), 0);
    EXPECT_FALSE(refusing->lastRunComplete());
    EXPECT_TRUE(rec->windows.empty());
    EXPECT_EQ(scan->scan()->callCounts().tryLock[1], before.tryLock[1]) << "no lock taken";
    EXPECT_EQ(scan->modifiedDataCalls.load(), 0);

    auto f = hitAll(2);
    EXPECT_EQ(f->run(nullptr), 0);
    EXPECT_EQ(f->runOnScan(nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(f->lastRunComplete());
    EXPECT_EQ(deletedPoints(*scan), 0);
}

} // namespace
