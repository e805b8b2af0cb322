// Jump correction of consecutive scan lines and its stored parameters.
#include "synthetic/synthetic_stream.h"

#include "bus/JumpCorrection.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace Tz;

namespace {

std::vector<ScanPtHwStage1> line(const std::vector<int32_t>& distances, uint16_t reflectance = 100)
{
    std::vector<ScanPtHwStage1> out(distances.size());
    for (size_t i = 0; i < distances.size(); ++i) {
        out[i].distance = distances[i];
        out[i].reflectance = reflectance;
    }
    return out;
}

std::vector<int32_t> distances(const std::vector<ScanPtHwStage1>& l)
{
    std::vector<int32_t> out;
    for (const ScanPtHwStage1& p : l)
        out.push_back(p.distance);
    return out;
}

// By default one jump of 1000 is known, with an error of 20 and two corrections in a row; a
// minimum reflectance of 0 lets the test points, at 100 or 101, through.
JumpsCorrectionParameters params(std::vector<int32_t> sizes = {1000}, int32_t tolerance = 20,
                                 uint32_t maxConsecutive = 2, int32_t minReflectance = 0)
{
    JumpsCorrectionParameters p;
    p.jumpSizes = std::move(sizes);
    p.tolerance = tolerance;
    p.maxConsecutive = maxConsecutive;
    p.minReflectance = minReflectance;
    return p;
}

} // namespace

TEST(JumpCorrection, Table)
{
    const int32_t B = 10000;
    // ran is what applyJumpCorrection returns, not whether a point changed: the one-point line
    // returns true and stays as it was.
    struct Case {
        const char* name;
        JumpsCorrectionParameters p;
        std::vector<int32_t> reference;
        std::vector<int32_t> in;
        bool ran;
        std::vector<int32_t> out;
    };
    // Points 0 and 1 stay, since a prediction needs two predecessors. A later point is compared
    // with the value predicted from the two before it, already corrected, and must lie on the same
    // side of the reference too. In "slope continued" 1000 and 1100 predict 1200, so 2200 is 1000
    // too far and becomes 1200; with 2100 the excess is 900, off by 100 against a tolerance of 20,
    // and the point stays. At 100000 an error of 300 passes, as 100000 / 256 is about 390.
    const std::vector<Case> cases = {
        {"lengths differ", params(), {B, B, B}, {B, B, B + 1000, B}, false, {B, B, B + 1000, B}},
        {"empty", params(), {}, {}, false, {}},
        {"no sizes", params({}), {B, B, B}, {B, B, B + 1000}, false, {B, B, B + 1000}},
        {"one point", params(), {B}, {B + 1000}, true, {B + 1000}},
        {"two points", params(), {B, B}, {B, B + 1000}, true, {B, B + 1000}},
        {"above line and reference", params(), {B, B, B, B}, {B, B, B + 1000, B}, true, {B, B, B, B}},
        {"below the line's jump", params(), {B, B, B, B}, {B, B, B - 1000, B}, true, {B, B, B, B}},
        {"above the line, below the reference", params(), {B, B, B + 1500, B}, {B, B, B + 1000, B}, true,
         {B, B, B + 1000, B}},
        // The third point in a row stays and resets the run; the fourth is corrected again.
        {"run of maxConsecutive",
         params(),
         {B, B, B, B, B, B + 1000, B},
         {B, B, B + 1000, B + 1000, B + 1000, B + 2000, B},
         true,
         {B, B, B, B, B + 1000, B + 1000, B}},
        // A sign disagreement neither counts nor resets: the point after the next jump stays.
        {"sign disagreement keeps the run",
         params(),
         {B, B, B, B + 500, B, B, B},
         {B, B, B + 1000, B, B + 1000, B + 1000, B},
         true,
         {B, B, B, B, B, B + 1000, B}},
        {"non-positive result tries the next size",
         params({1350, 1000}, 400),
         {300, 300, 300},
         {300, 300, 1300},
         true,
         {300, 300, 300}},
        {"dark point resets the run",
         params({1000}, 20, 2, 100),
         {B, B, B},
         {B, B, B + 1000},
         true,
         {B, B, B + 1000}},
        {"zero distance", params(), {B, B, B}, {B, B, 0}, true, {B, B, 0}},
        // A previous step above 10 x tolerance predicts the previous distance itself.
        {"steep step", params(), {0, 0, 0, 1300}, {0, 1000, 1300, 2300}, true, {0, 1000, 1300, 1300}},
        {"slope continued", params(), {0, 0, 0, 1200}, {0, 1000, 1100, 2200}, true, {0, 1000, 1100, 1200}},
        {"slope continued, off by 100", params(), {0, 0, 0, 1100}, {0, 1000, 1100, 2100}, true,
         {0, 1000, 1100, 2100}},
        // The allowed error is the previous distance / 256 beyond 256 x tolerance.
        {"error grows with distance", params(), {100000, 100000, 100000}, {100000, 100000, 101300}, true,
         {100000, 100000, 100300}},
        {"error at short distance", params(), {1000, 1000, 1000}, {1000, 1000, 2300}, true, {1000, 1000, 2300}},
    };
    const std::set<std::string> dark = {"dark point resets the run"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhaseSpecificJumpCorrection correction(c.p);
        // The dark case has reflectance 100 against a minimum of 100, so a point equal to the
        // minimum already counts as too dark.
        std::vector<ScanPtHwStage1> l = line(c.in, dark.count(c.name) ? 100 : 101);
        EXPECT_EQ(correction.applyJumpCorrection(line(c.reference), l), c.ran);
        EXPECT_EQ(distances(l), c.out);
    }
}

TEST(JumpCorrection, StoredParameters)
{
    JumpsCorrectionParameters p;
    EXPECT_TRUE(p.jumpSizes.empty());
    EXPECT_EQ(p.minReflectance, 0);
    EXPECT_EQ(p.tolerance, 0);
    EXPECT_EQ(p.maxConsecutive, 0u);
    p.maxConsecutive = 3;
    // The stored form is a count, that many jump sizes, the minimum reflectance and the tolerance:
    // 2, then 100 and 200, then 5 and 7. maxConsecutive is not part of it, so the 3 set before
    // must survive.
    p.fillFromVector({2, 100, 200, 5, 7});
    EXPECT_EQ(p.jumpSizes, (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(p.minReflectance, 5);
    EXPECT_EQ(p.tolerance, 7);
    EXPECT_EQ(p.maxConsecutive, 3u);
    // The first vector promises three sizes and holds two; the second lacks even a count. In the
    // third, count + 3 wraps to 2 in 32 bits, so a length check done in that width would let its
    // three words pass.
    for (const std::vector<uint32_t>& bad :
         {std::vector<uint32_t>{3, 100, 200}, std::vector<uint32_t>{}, std::vector<uint32_t>{0xFFFFFFFFu, 1, 2}}) {
        JumpsCorrectionParameters q = p;
        q.fillFromVector(bad);
        EXPECT_TRUE(q.jumpSizes.empty());
        EXPECT_EQ(q.minReflectance, JumpsCorrectionParameters::MALFORMED);
        EXPECT_EQ(q.tolerance, 7);
        EXPECT_EQ(q.maxConsecutive, 3u);
    }
    // A count of 0 is well formed: the sizes are emptied and the two values after it are still
    // read.
    p.fillFromVector({0, 9, 11});
    EXPECT_TRUE(p.jumpSizes.empty());
    EXPECT_EQ(p.minReflectance, 9);
    EXPECT_EQ(p.tolerance, 11);
}

TEST(JumpCorrection, StageZeroKeepsTheUpperBits)
{
    const auto point = [](uint32_t d, uint32_t upper) {
        ScanPtHwStage0 p = kelvo::test::makePoint(d, 200, 0, false);
        // The distance takes the low 23 bits of word 2, so the mask keeps it while the nine bits
        // above are replaced.
        p.setWord(2, (p.getWord(2) & 0x7FFFFFu) | upper << 23);
        return p;
    };
    const uint32_t upper = 0x5u << 6 | 0x2B;  // class bits and the six bits above the distance
    std::vector<ScanPtHwStage0> reference = {point(5000, upper), point(5000, upper), point(5000, upper)};
    std::vector<ScanPtHwStage0> l = {point(5000, upper), point(5000, upper), point(6000, upper)};
    const PhaseSpecificJumpCorrection correction(params());
    ASSERT_TRUE(correction.applyJumpCorrection(reference, l));
    // 6000 is one jump of 1000 above the predicted 5000. Storing the new distance must leave the
    // nine bits above it and word 0 as they were.
    EXPECT_EQ(l[2].getDistance(), 5000);
    EXPECT_EQ(l[2].getWord(2) >> 23, upper);
    EXPECT_EQ(l[2].getWord(0), point(6000, upper).getWord(0));
}

TEST(JumpCorrection, InjectedJumpsAreUndone)
{
    std::mt19937 rng(5);
    const PhaseSpecificJumpCorrection correction(params({1000, 2500}, 20, 2));
    // A slope of at most 10 is below 10 x 20, so the step is continued and the prediction is
    // exact. Clean distances lie between 20000 - 1999 x 10 = 10 and 59990, where the allowed error
    // is at most about 234: too small to confuse a jump of 1000 with one of 2500.
    std::uniform_int_distribution<int> slope(-10, 10), offset(20000, 40000), noise(0, 5);
    for (int round = 0; round < 20; ++round) {
        // A straight line, and the previous line up to 5 units nearer: every clean point
        // passes the sign test and so ends a run of corrections.
        const size_t n = 2000;
        const int k = slope(rng), o = offset(rng);
        std::vector<int32_t> previous(n), clean(n);
        for (size_t i = 0; i < n; ++i) {
            clean[i] = o + k * static_cast<int>(i);
            previous[i] = clean[i] - noise(rng);
        }
        std::vector<int32_t> jumped = clean;
        // Starts at 2 because the first two points cannot be corrected; this also keeps i - 2 from
        // wrapping below zero.
        std::uniform_int_distribution<size_t> at(2, n - 1);
        std::uniform_int_distribution<int> pick(0, 3);
        std::set<size_t> where;
        for (int j = 0; j < 40; ++j) {
            const size_t i = at(rng);
            // Isolated: the two points before and after are clean.
            if (where.count(i) || where.count(i - 1) || where.count(i - 2) || where.count(i + 1) || where.count(i + 2))
                continue;
            where.insert(i);
            // Bit 0 picks the sign and bit 1 the size: 0 gives -1000, 3 gives +2500.
            const int p = pick(rng);
            jumped[i] += (p & 1 ? 1 : -1) * (p & 2 ? 2500 : 1000);
        }
        std::vector<ScanPtHwStage1> l = line(jumped);
        ASSERT_TRUE(correction.applyJumpCorrection(line(previous), l));
        const std::vector<int32_t> got = distances(l);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(got[i], clean[i]) << "round " << round << " point " << i << (where.count(i) ? " jumped" : "");
    }
}
