// What a filter run does around its tests: the point-data locks of each phase, the status line,
// the modified flags, the progress of its passes, the filter lists and the runtime classes.
#include "FilterTestKit.h"

#include "host/model/ProgressBar.h"
#include "host/model/UiStubs.h"
#include "host/services/Progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::PtDataAccess;

// The sizes differ so that swapped rows and columns would show, and their product is the 35 of the
// status line.
constexpr int R = 5, C = 7;

// 35 points at 5 m, reflectance 500; (1, 1), (2, 4) and (4, 6) have reflectance 50.
Kr_1_1::SmartPtr<SpyStore> darkGrid()
{
    return makeSpyGrid(R, C, [](int r, int c) {
        ScanPt p = at(R, C, r, c, 5.0);
        if ((r == 1 && c == 1) || (r == 2 && c == 4) || (r == 4 && c == 6))
            p.color.setRawReflectance(50);
        return p;
    });
}

// Passes the store on as its base class; the caller keeps its own pointer for the checks after the
// run.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(const Kr_1_1::SmartPtr<SpyStore>& s)
{
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
}

// Follows one complete run with three workers and three hits. Lock counts are compared as
// differences, so locks taken while the grid was built do not matter.
TEST(FilterProtocol, LockModesStatusLineAndModifiedFlags)
{
    auto scan = darkGrid();
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
    f->setThreadCount(3);
    host::ui::clearEvents();
    const auto before = scan->scan()->callCounts();
    EXPECT_EQ(f->run(base(scan)), 3);
    EXPECT_TRUE(f->lastRunComplete());
    const auto after = scan->scan()->callCounts();
    EXPECT_EQ(after.tryLock[PtDataAccess::LOCK_READ] - before.tryLock[PtDataAccess::LOCK_READ], 1u + 3u)
        << "the run's read lock and one per worker";
    EXPECT_EQ(after.tryLock[PtDataAccess::LOCK_WRITE] - before.tryLock[PtDataAccess::LOCK_WRITE], 1u);
    EXPECT_EQ(after.tryLock[PtDataAccess::LOCK_EXCLUSIVE] - before.tryLock[PtDataAccess::LOCK_EXCLUSIVE], 2u)
        << "finishPass and the deletion pass";
    // Equal differences in all three modes mean that each try of this run was also released, so
    // none is left held or refused.
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(after.releaseLock[m] - before.releaseLock[m], after.tryLock[m] - before.tryLock[m]) << "mode " << m;
    EXPECT_EQ(after.unmatchedReleases, before.unmatchedReleases);

    std::vector<std::pair<std::string, std::wstring>> status;
    // Other kinds of event are dropped, so the test fixes the order of the status calls among
    // themselves but not against the rest of the user interface.
    for (const auto& e : host::ui::events())
        if (e.kind == "status" || e.kind == "statusEnd")
            status.emplace_back(e.kind, e.text.wstr());
    // Two texts are set and two ends follow: the result text comes while the first status is still
    // open, and both are closed by the end of the run.
    const std::vector<std::pair<std::string, std::wstring>> expected = {
        {"status", L"Text781"}, {"status", L"3 of 35 points hit"}, {"statusEnd", L""}, {"statusEnd", L""}};
    EXPECT_EQ(status, expected);

    EXPECT_EQ(scan->modifiedDataCalls.load(), 1) << "one pass";
    EXPECT_TRUE(scan->modifiedFlags() & Tz::PointSet::MODIFIED_GENERAL) << "hits mark the scan modified";
    for (auto [r, c] : {std::pair{1, 1}, {2, 4}, {4, 6}})
        EXPECT_TRUE(scan->getScanPt(r, c).isNullPosition());
    EXPECT_FALSE(scan->getScanPt(0, 0).isNullPosition());
}

// The darkest points have reflectance 50, so a threshold of 10 hits nothing. The general modified
// flag depends on hits, while the data call is made once per pass whatever the result.
TEST(FilterProtocol, NoHitsLeaveTheModifiedFlagButEveryPassMarksTheData)
{
    auto scan = darkGrid();
    Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(10));
    EXPECT_EQ(f->run(base(scan)), 0);
    EXPECT_FALSE(scan->modifiedFlags() & Tz::PointSet::MODIFIED_GENERAL);
    EXPECT_EQ(scan->modifiedDataCalls.load(), 1);
}

// The weights are the shares of the two passes in the whole progress: the first ends at 0.95 and
// the second adds 0.05 to reach 1.0.
TEST(FilterProtocol, PassesShareTheProgressByTheirWeights)
{
    auto scan = darkGrid();
    auto rec = std::make_shared<Recorder>();
    auto progress = std::make_shared<Progress>();
    rec->watched = progress;
    Kr_1_1::SmartPtr<RecordingFilter> f(new RecordingFilter(3, 3, 2, rec, false, {0.95, 0.05}));
    // runOnScan is called directly here, so the test has to make the preparing call itself. A
    // result of 0 means the filter accepts the scan.
    ASSERT_EQ(f->prepareRun(base(scan)), 0);
    EXPECT_EQ(f->runOnScan(base(scan), progress, nullptr), 0);
    // finishPass runs once for each copy in each pass. Entries 0 and 1 belong to the first pass, 2
    // and 3 to the second, and the noted values show that a pass has its full share before
    // finishPass is called.
    ASSERT_EQ(rec->progressAtFinishPass.size(), 4u) << "two passes of two copies";
    EXPECT_NEAR(rec->progressAtFinishPass[0], 0.95, 1e-9);
    EXPECT_NEAR(rec->progressAtFinishPass[1], 0.95, 1e-9);
    EXPECT_NEAR(rec->progressAtFinishPass[3], 1.0, 1e-9);
    EXPECT_NEAR(progress->getProgress(), 1.0, 1e-9);
    EXPECT_EQ(scan->modifiedDataCalls.load(), 2) << "every pass marks the data";
    EXPECT_TRUE(std::all_of(rec->finishPassExclusive.begin(), rec->finishPassExclusive.end(), [](bool b) { return b; }))
        << "finishPass runs under the exclusive lock";

    // Through run: the bar ends at 100 %.
    host::clearProgressCalls();
    Kr_1_1::SmartPtr<RecordingFilter> g(new RecordingFilter(3, 3, 3, std::make_shared<Recorder>(), false, {0.95, 0.05}));
    g->run(base(scan));
    // Starts outside the range of the bar, so a run that reports no progress at all fails as well.
    // Just the last value counts, and the bar works in percent where the progress object goes from
    // 0 to 1.
    double last = -1;
    for (const auto& call : host::progressCalls())
        if (call.op == "progress")
            last = call.value;
    EXPECT_NEAR(last, 100.0, 1e-6);
}

// The order shows in the count: the first filter deletes 3 of the 35 points, and those have no
// position left for the distance filter to hit, so it finds 32 and not 35 at 5 m.
TEST(FilterProtocol, AFilterListRunsInOrderAsTasksOfOneBar)
{
    auto scan = darkGrid();
    Kr_1_1::SmartPtr<MultiFilterBase> list(new MultiFilterBase);
    list->addFilter(Kr_1_1::SmartPtr<FilterBase>(new FilterDarkPoints(100)));
    list->addFilter(nullptr);
    list->addFilter(Kr_1_1::SmartPtr<FilterBase>(new FilterDistZone(0.0, 4.0, 2)));
    ASSERT_EQ(list->getFilters().size(), 2u) << "a null filter is not added";
    host::clearProgressCalls();
    EXPECT_EQ(list->run(base(scan)), 3 + 32) << "the dark points, then every other point is beyond 4 m";
    EXPECT_TRUE(list->lastRunComplete());
    std::vector<std::string> steps;
    // Keeps the calls that open, step and close bars and drops the progress values, whose number
    // depends on how the work is divided.
    for (const auto& call : host::progressCalls()) {
        if (call.op == "open")
            steps.push_back("open " + call.text.toUtf8() + " " + std::to_string(static_cast<int>(call.value)));
        else if (call.op == "setCurNum" || call.op == "nextTask" || call.op == "close")
            steps.push_back(call.op + (call.op == "close" ? "" : " " + std::to_string(static_cast<int>(call.value))));
    }
    // The outer bar has two tasks. Each filter opens and closes a bar of its own inside its task,
    // and the step to task 1 comes between them, not after the last one.
    const std::vector<std::string> expected = {"open Text782 2",  "setCurNum 0", "open Text1030 1", "close",
                                               "nextTask 1",      "setCurNum 0", "open Text1030 1", "close",
                                               "close"};
    EXPECT_EQ(steps, expected);
    // The list completed its run just before, so this also shows that a run without a scan resets
    // that result.
    EXPECT_EQ(list->run(nullptr), 0);
    EXPECT_FALSE(list->lastRunComplete());
}

TEST(FilterProtocol, EveryFilterHasItsRuntimeClass)
{
    // One expected entry of the class table: a filter object, the name of its class and the class
    // it derives from.
    struct Row {
        Kr_1_1::SmartPtr<FilterBase> filter;
        const char* name;
        const Kr_1_1::TzClass* base;
    };
    // The direction filter is the one window filter here whose direct base is another concrete
    // filter, and the list derives from FilterBase because it tests no windows itself.
    const Row rows[] = {
        {Kr_1_1::SmartPtr<FilterBase>(new FilterDarkPoints), "FilterDarkPoints", FilterBlock::Class()},
        {Kr_1_1::SmartPtr<FilterBase>(new FilterDistZone), "FilterDistZone", FilterBlock::Class()},
        {Kr_1_1::SmartPtr<FilterBase>(new FilterStray(3, 0.02, 0.5, 1)), "FilterStray", FilterBlock::Class()},
        {Kr_1_1::SmartPtr<FilterBase>(new FilterStrayWithDirections(FilterStrayWithDirections::Parameters(), 1)),
         "FilterStrayWithDirections", FilterStray::Class()},
        {Kr_1_1::SmartPtr<FilterBase>(new MultiFilterBase), "MultiFilterBase", FilterBase::Class()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Kr_1_1::TzClass* cls = r.filter->getClassType();
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->getName(), Kr_1_1::String(r.name));
        // Compares addresses, so Class() has to return the same object on each call.
        EXPECT_EQ(cls->getBase(), r.base);
        EXPECT_EQ(cls->getVersion(), 0);
        EXPECT_EQ(cls->create(), nullptr);
    }
    // Joins the rows into one chain: from a window filter through FilterBlock and FilterBase up to
    // BaseNode.
    EXPECT_EQ(FilterBlock::Class()->getBase(), FilterBase::Class());
    EXPECT_EQ(FilterBase::Class()->getBase(), Kr_1_1::BaseNode::Class());
}

} // namespace
