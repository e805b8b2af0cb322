/*
 * Checks how a finished search is judged, using hand-made numbers instead of a real search. One
 * group of tests looks at the position of the best candidate in its list, one at the shape of a
 * single cost curve, and one at the verdict on a whole result field, which combines two cost
 * curves over a shared list of angles. The helpers turn plain numbers into the candidate lists,
 * angle vectors and cost vectors that the functions under test read, so an expected verdict can be
 * worked out by hand.
 */
#include "SeamLineSupport.h"

#include "host/scanner/ScannerFields.h"

#include <gtest/gtest.h>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;
using Vec3 = Kr_1_1::Vec3d<double>;
using Vec4 = Kr_1_1::Vec4d<double>;

Comp comp(int pointsPerIteration = 10, int slope = 1)
{
    Comp c = testsupport::seamAnalysis(testsupport::scanOf(testsupport::seamRoom()));
    c.pointsPerIteration = pointsPerIteration;
    c.allowedSlopeDeviations = slope;
    return c;
}

// n candidates 0 ... n-1 of parameter 0, the best (first) one being k.
Comp::OptimizationStats candidates(int n, int k)
{
    Comp::OptimizationStats l;
    for (int i = 0; i < n; ++i) {
        Scan2DataAnglesTrafo t;
        // The best value moves to the front and the others keep ascending order: n = 5, k = 2
        // gives 2, 0, 1, 3, 4.
        t.set(D(0), 1e-4 * (i == 0 ? k : (i <= k ? i - 1 : i)));
        l.emplace_back(t, Comp::Statistics());
    }
    return l;
}

std::vector<Vec4> anglesOf(const std::vector<double>& x)
{
    std::vector<Vec4> a;
    for (double v : x)
        a.emplace_back(v, 0.0, 0.0, 0.0);
    return a;
}

std::vector<Vec3> costs(const std::vector<double>& y)
{
    std::vector<Vec3> s;
    for (double v : y)
        s.emplace_back(v, v, 100.0);
    return s;
}

TEST(SeamLineResult, AtBorderNeedsTwoValuesOnEachSide)
{
    const Comp c = comp();
    // The function returns true when the best value lies inside the list: of ten candidates, 2 to
    // 7 pass. Five is the smallest list that can pass, as four leave one side with a single
    // neighbour.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(c.testIfAtBorder(candidates(10, k)), k >= 2 && k <= 7) << k;
    EXPECT_FALSE(c.testIfAtBorder(candidates(4, 2)));
    EXPECT_TRUE(c.testIfAtBorder(candidates(5, 2)));
}

TEST(SeamLineResult, SeamLineSlopes)
{
    const std::vector<double> x{0, 1, 2, 3, 4};
    // Left of the minimum the costs should fall, right of it they should rise. The tolerance
    // counts for each side separately: {4, 5, 1, 3, 2} has one wrong step on either side and still
    // passes with a slope of 1.
    struct Row {
        std::vector<double> y;
        int slope;
        bool ok;
    } rows[] = {
        {{5, 4, 1, 2, 3}, 0, true},
        {{5, 5, 1, 3, 3}, 0, true},   // flat sides pass
        {{4, 5, 1, 2, 3}, 0, false},  // one rise on the left
        {{4, 5, 1, 2, 3}, 1, true},
        {{4, 5, 1, 3, 2}, 1, true},
        {{5, 6, 1, 3, 2}, 0, false},
    };
    const Comp c = comp(5, 0);
    for (const Row& r : rows) {
        Comp cc = comp(5, r.slope);
        EXPECT_EQ(cc.testSeamLineResult(anglesOf(x), costs(r.y)), r.ok);
    }
    EXPECT_FALSE(c.testSeamLineResult(anglesOf(x), costs({5, 4, 1, 2})));         // m != pointsPerIteration
    EXPECT_FALSE(comp(0, 0).testSeamLineResult({}, {}));                            // m = 0
    EXPECT_FALSE(c.testSeamLineResult(anglesOf({0, 1, 2, 3}), costs({5, 4, 1, 2, 3})));  // too few angles
    // Unsorted x: sorted before the slopes are counted.
    EXPECT_TRUE(c.testSeamLineResult(anglesOf({2, 0, 4, 1, 3}), costs({1, 5, 3, 4, 2})));
}

// A null list leaves its attribute unset, which is how the tests express that one curve is absent.
Kr_1_1::SmartPtr<const SeamLineCorrectionField> field(const std::vector<Vec4>& angles, const std::vector<Vec3>* l0,
                                                      const std::vector<Vec3>* l1)
{
    Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
    f->set<std::vector<Vec4>>(6, angles);
    if (l0)
        f->set<std::vector<Vec3>>(3, *l0);
    if (l1)
        f->set<std::vector<Vec3>>(4, *l1);
    return Kr_1_1::SmartPtr<const SeamLineCorrectionField>(f.get());
}

TEST(SeamLineResult, TestResultCases)
{
    Comp c = comp(5, 0);
    c.costFunction = 1;
    c.maxResultDeviation = 0.5;
    const std::vector<Vec4> a = anglesOf({0, 1, 2, 3, 4});
    const std::vector<Vec3> best2 = costs({5, 4, 1, 2, 3});
    const std::vector<Vec3> best2Bent = costs({4, 5, 1, 2, 3});  // fails its slope test
    const std::vector<Vec3> best3 = costs({5, 4, 3, 1, 3});
    // Both: the distance decides (1.0 against 0.5, then against 1.0), not the verdicts.
    EXPECT_FALSE(c.testResult(field(a, &best2, &best3)));
    // The limit is inclusive: minima at angles 2 and 3 are exactly 1.0 apart and pass, even with a
    // bent curve.
    c.maxResultDeviation = 1.0;
    EXPECT_TRUE(c.testResult(field(a, &best2Bent, &best3)));
    EXPECT_TRUE(c.testResult(field(a, &best2, &best2)));
    // One: its verdict.
    EXPECT_TRUE(c.testResult(field(a, &best2, nullptr)));
    EXPECT_FALSE(c.testResult(field(a, nullptr, &best2Bent)));
    // None.
    EXPECT_FALSE(c.testResult(field(a, nullptr, nullptr)));
    const std::vector<Vec3> none(5, Vec3(-1.0, -1.0, -1.0));
    EXPECT_FALSE(c.testResult(field(a, &none, &none)));
    // A missing entry (-1) and an entry without errors (count 0) are never best.
    std::vector<Vec3> marked = best2;
    // If this -1 won as the lowest cost, the minimum would sit at angle 0, three away from that of
    // best3, and the test would fail.
    marked[0] = Vec3(-1.0, -1.0, -1.0);
    marked[4] = Vec3(0.0, 0.0, 0.0);
    EXPECT_TRUE(c.testResult(field(a, &marked, &best3)));
    // Only the last pointsPerIteration entries count; fewer angles than that: false.
    std::vector<Vec4> longer = anglesOf({9, 9});
    longer.insert(longer.end(), a.begin(), a.end());
    // Were these two leading zeros read, the minimum would be at angle 9, far from 3.
    std::vector<Vec3> longerCosts = costs({0, 0});
    longerCosts.insert(longerCosts.end(), best2.begin(), best2.end());
    EXPECT_TRUE(c.testResult(field(longer, &longerCosts, &best3)));
    EXPECT_FALSE(c.testResult(field(anglesOf({0, 1, 2, 3}), &best2, &best3)));
    EXPECT_FALSE(c.testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField>()));
}

} // namespace
