/*
 * Tests the single search step: placing candidates around a centre, collecting error statistics
 * for them, then trimming and ranking these. Extraction and filtering of one synthetic room run
 * once, and their result is shared by the tests that need real points. Other tests feed in
 * statistics built from a few numbers, so that the order under each cost can be checked by hand.
 * Cancellation and an invalid degree of freedom cover the ways a step can end early.
 */
#include "SeamLineSupport.h"

#include "scan/load/CancelInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;
using Stats = Comp::Statistics;

Stats statsOf(std::initializer_list<double> values)
{
    Stats s;
    for (double v : values)
        s.add(v);
    return s;
}

Scan2DataAnglesTrafo trafoAt(double value)
{
    Scan2DataAnglesTrafo t;
    t.set(D(0), value);
    return t;
}

// Keeps the analysis object next to the points and seam lines it produced, so that tests can pass
// them back to it.
struct Filtered {
    Comp comp;
    Comp::SeamLineData data;
    std::map<uint64_t, Comp::SeamLine> lines;
};

// Built on first use and then shared by reference, so a test that changed it would affect the ones
// that run later.
Filtered& filtered()
{
    static Filtered f = [] {
        const auto& s = testsupport::seamRoom(5e-4, 0);
        Filtered x{testsupport::seamAnalysis(testsupport::scanOf(s)), {}, {}};
        // Extraction has to come first: it fills the object with the data that the filtering then
        // works on.
        EXPECT_EQ(x.comp.extractSeamLineDataFromScan(nullptr), 0);
        EXPECT_EQ(x.comp.generateFilteredSeamLineData(s.storedTrafo, x.data, x.lines, nullptr), 0);
        return x;
    }();
    return f;
}

TEST(SeamLineSearch, CandidateCountAndOffsets)
{
    Filtered& f = filtered();
    const Comp::SeamLine& line = f.lines.at(0);
    const Scan2DataAnglesTrafo centre = trafoAt(0.001);
    // Width divided by step becomes a whole count: 2.5 / 1.0 gives 3, while 0.00105 / 0.0001,
    // nominally 10.5, gives 10. A width of zero gives no candidates and is not an error.
    struct Row {
        double width, step;
        size_t n;
    } rows[] = {{0.001, 0.0001, 10}, {2.5, 1.0, 3}, {0.00105, 0.0001, 10}, {0.0, 0.0001, 0}};
    for (const Row& r : rows) {
        Comp::OptimizationStats combined, per;
        // No points: every candidate has empty statistics, and the count is all there is to see.
        EXPECT_EQ(f.comp.doOptimization(centre, D(0), r.width, r.step, line, {}, {}, combined, per, nullptr), 0);
        EXPECT_EQ(per.size(), r.n) << r.width << "/" << r.step;
        EXPECT_EQ(combined.size(), r.n);
    }
    Comp::OptimizationStats combined, per;
    f.comp.doOptimization(centre, D(0), 0.001, 0.0001, line, {}, {}, combined, per, nullptr);
    std::vector<double> offsets;
    for (const auto& e : per)
        offsets.push_back(e.first[D(0)] - 0.001);
    std::sort(offsets.begin(), offsets.end());
    // The range is not symmetric. The ten offsets run from -5e-4 to +4e-4, with the centre itself
    // at i = 5 and the upper end left out.
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], -5e-4 + 1e-4 * double(i), 1e-15);
}

TEST(SeamLineSearch, TwoSeamLinesShareTheCombinedEntriesAndLeaveTheirSeamLinesAlone)
{
    Filtered& f = filtered();
    const auto& s = testsupport::seamRoom(5e-4, 0);
    Comp::OptimizationStats combined;
    std::map<uint64_t, Comp::OptimizationStats> per;
    // All seam lines add to the same combined list, while each has a list of its own in per.
    for (auto& [id, line] : f.lines) {
        const auto& d = f.data.at(id).at(ScanHalf(1));
        const Scan2DataAnglesTrafo before = line.trafo;
        ASSERT_EQ(f.comp.doOptimization(s.storedTrafo, D(0), 0.001, 0.0001, line, d.polarPoints, d.colRows, combined,
                                        per[id], nullptr),
                  0);
        EXPECT_TRUE(line.trafo.isEqual(before, 1e8));
    }
    // Ten and not ten for each line: a later call must merge into the existing entries instead of
    // appending new ones.
    ASSERT_EQ(combined.size(), 10u);
    for (const auto& e : combined) {
        uint64_t sum = 0;
        for (const auto& [id, list] : per) {
            ASSERT_EQ(list.size(), 10u);
            // Entries are matched by their angles, as the lists need not be in the same order.
            const auto same = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.first.isEqual(e.first, 1e8); });
            ASSERT_NE(same, list.end());
            sum += same->second.count;
        }
        EXPECT_EQ(e.second.count, sum);
        EXPECT_GT(e.second.count, 0u);
    }
}

TEST(SeamLineSearch, TrimmingAndRankingByEachCost)
{
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(testsupport::seamRoom()));
    // In the first entry 0.05 lies about 1.7 standard deviations above the mean of 0.02 and stays.
    // In the second, 0.09 lies 3 above the mean of 0.018 and is dropped, which leaves 9 of 10
    // values.
    Comp::OptimizationStats list{{trafoAt(1.0), statsOf({0.01, 0.01, 0.01, 0.05})},
                                 {trafoAt(2.0), statsOf({0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.09})}};
    comp.finalizeOptimizationStats(list);
    for (const auto& e : list)
        EXPECT_EQ(e.second.count, e.first[D(0)] == 1.0 ? 4u : 9u);

    // mean, median, count: a (0.02, 0.02, 3), b (0.03, 0.01, 4), c (0.05, 0.06, 2), empty.
    const auto make = [] {
        return Comp::OptimizationStats{{trafoAt(4.0), Stats()},
                                       {trafoAt(1.0), statsOf({0.01, 0.02, 0.03})},
                                       {trafoAt(2.0), statsOf({0.01, 0.01, 0.01, 0.09})},
                                       {trafoAt(3.0), statsOf({0.04, 0.06})}};
    };
    // Cost 0 ranks by mean, 1 by median and 2 by the smaller count. The empty entry stays last
    // even under cost 2, where its count of 0 would otherwise win.
    const std::vector<double> orders[] = {{1.0, 2.0, 3.0, 4.0}, {2.0, 1.0, 3.0, 4.0}, {3.0, 1.0, 2.0, 4.0}};
    for (int cost = 0; cost < 3; ++cost) {
        comp.costFunction = cost;
        Comp::OptimizationStats l = make();
        comp.finalizeOptimizationStats(l);
        std::vector<double> got;
        for (const auto& e : l)
            got.push_back(e.first[D(0)]);
        EXPECT_EQ(got, orders[cost]) << "cost " << cost;
        // An entry without values turns into three zeros, the form that the result check skips as
        // having no errors.
        EXPECT_EQ(Comp::statsToVec3dd(l.back().second), Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0));
    }
    // One value, or equal ones, lie on the bound: trimmed to nothing, and so behind the rest.
    comp.costFunction = 0;
    Comp::OptimizationStats single{{trafoAt(1.0), statsOf({0.05})}, {trafoAt(2.0), statsOf({0.02, 0.03})}};
    comp.finalizeOptimizationStats(single);
    EXPECT_EQ(single.front().first[D(0)], 2.0);
    EXPECT_EQ(single.back().second.count, 0u);
}

TEST(SeamLineSearch, CancellationExceptionsAndVectors)
{
    Filtered& f = filtered();
    const auto& s = testsupport::seamRoom(5e-4, 0);
    const auto& d = f.data.at(0).at(ScanHalf(1));
    // Atomic because several workers may ask at the same time. It is declared before comp, whose
    // callback refers to it.
    std::atomic<int> asked{0};
    // Cancelled from the third question on: later workers return at once.
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(), nullptr,
                                          std::make_shared<CancelInfo>([&asked] { return asked.fetch_add(1) >= 2; }));
    Comp::OptimizationStats combined, per;
    EXPECT_EQ(comp.doOptimization(s.storedTrafo, D(0), 0.001, 0.0001, f.lines.at(0), d.polarPoints, d.colRows, combined,
                                  per, nullptr),
              24);
    // Candidates finished before the cancellation may remain in the list, so after code 24 it is
    // incomplete and not necessarily empty.
    EXPECT_LT(per.size(), 10u);

    Comp::OptimizationStats c2, p2;
    // Degree of freedom 16 is one past the last valid index. The failure reaches the caller as an
    // exception, not as a return code.
    EXPECT_THROW(f.comp.doOptimization(s.storedTrafo, D(16), 0.001, 0.0001, f.lines.at(0), d.polarPoints, d.colRows,
                                       c2, p2, nullptr),
                 std::out_of_range);

    Scan2DataAnglesTrafo t;
    for (int i = 0; i < 5; ++i)
        t.set(D(i), 0.1 * (i + 1));
    // The fourth input, 0.4, is dropped and the fifth takes its place. The long literal is what
    // 0.1 * 3 yields in double, needed because the comparison is exact.
    EXPECT_EQ(Comp::anglesToVec4dd(t), Kr_1_1::Vec4d<double>(0.1, 0.2, 0.30000000000000004, 0.5));
}

} // namespace
