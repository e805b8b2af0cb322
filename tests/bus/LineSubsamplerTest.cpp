// The line processing of stored scan lines and the mean rule for both stored point types.
#include "bus/LineSubsampler.h"

#include <gtest/gtest.h>

namespace Tz {
namespace {

using Pt = Kr_1_1::ScanPtColor<double>;
using PtExt = Kr_1_1::ScanPtColorExt<double>;
using Color = Kr_1_1::Color4d<unsigned char>;

// Builds a line that holds exactly the given points. The size goes to the constructor and again to
// setNumPoints before the elements are written, and the index stored here is the one the tests
// also pass to process.
template <class P>
ScanLineBase<P> lineOf(const std::vector<P>& points, int index)
{
    ScanLineBase<P> l(static_cast<int32_t>(points.size()));
    l.setNumPoints(static_cast<int32_t>(points.size()));
    l.setLineIndex(index);
    for (size_t i = 0; i < points.size(); ++i)
        l[i] = points[i];
    return l;
}

Pt grey(double d, uint16_t refl)
{
    Pt p;
    p.value = d;
    p.color.setRawReflectance(refl);
    return p;
}

// The fourth colour byte is 1 here, which marks the point as coloured. A point from grey gets its
// colour only through setRawReflectance, so its bytes are the reflectance with the low byte first,
// for example 300 as (44, 1, 0, 0).
Pt coloured(double d, unsigned char r, unsigned char g, unsigned char b)
{
    Pt p;
    p.value = d;
    p.color = Color(r, g, b, 1);
    return p;
}

// Exposes samplePoint for the table of runs.
template <class P>
struct MeanProbe : LineMeanSubsampler<P> {
    MeanProbe() : LineMeanSubsampler<P>(2) {}
    // The base class depends on P, so the call needs this-> for the inherited samplePoint to be
    // found.
    const P& sample(const std::vector<std::pair<const P*, const P*>>& runs) const { return this->samplePoint(runs); }
};

// Turns each group into a pair of begin and end pointers. The pairs point into the groups and own
// nothing, so the groups must live as long as the runs are used; a temporary group lasts only to
// the end of the full expression.
template <class P>
std::vector<std::pair<const P*, const P*>> runsOf(const std::vector<std::vector<P>>& groups)
{
    std::vector<std::pair<const P*, const P*>> runs;
    for (const auto& g : groups)
        runs.emplace_back(g.data(), g.data() + g.size());
    return runs;
}

template <class P>
class LineGrouping : public ::testing::Test {};
using PointTypes = ::testing::Types<Pt, PtExt>;
TYPED_TEST_SUITE(LineGrouping, PointTypes);

// With a factor of 2 the first line is only buffered and the second completes the output. The
// index check cannot tell which line sets it, as 6 / 2 and 7 / 2 are both 3 in integer division.
TYPED_TEST(LineGrouping, TwoLinesOfFiveGiveOneLineOfThree)
{
    using P = TypeParam;
    LineMeanSubsampler<P> s(2);
    std::vector<P> a(5), b(5);
    for (int i = 0; i < 5; ++i) {
        a[i].value = 1.0 + i;
        b[i].value = 3.0 + i;
    }
    EXPECT_FALSE(s.process(lineOf(a, 6), 6));
    EXPECT_FALSE(s.isReady());
    ASSERT_TRUE(s.process(lineOf(b, 7), 7));
    EXPECT_EQ(s.getOutputIndex(), 3);
    const ScanLineBase<P>& out = s.getOutputLine();
    ASSERT_EQ(out.getNumPoints(), 3);
    // Groups [0, 2), [2, 4) and the short [4, 5) of both lines.
    EXPECT_DOUBLE_EQ(double(out[0].value), (1 + 2 + 3 + 4) / 4.0);
    EXPECT_DOUBLE_EQ(double(out[1].value), (3 + 4 + 5 + 6) / 4.0);
    // The short group holds one point of each line, so the sum is divided by the two points
    // present and gives 6; a fixed divisor of four would give 3.
    EXPECT_DOUBLE_EQ(double(out[2].value), (5 + 7) / 2.0);
    EXPECT_EQ(s.bufferedLines(), 0u);
    // A lone line is combined by flush; an empty buffer resets.
    EXPECT_FALSE(s.process(lineOf(a, 8), 8));
    EXPECT_TRUE(s.flush());
    // Five points at a factor of 2 still give three groups, even from a single line.
    EXPECT_EQ(s.getOutputLine().getNumPoints(), 3);
    EXPECT_FALSE(s.flush());
    // The flush that found nothing buffered also withdraws the result of the flush before it.
    EXPECT_FALSE(s.isReady());
}

// Each row feeds ready-made runs to the mean. In the mixed rows the last run decides the mode: if
// it starts with a grey point the result is a reflectance, otherwise the colour bytes are
// averaged. The decider needs no valid distance, as the row with grey(0.0, 9) shows.
TEST(LineMeanSubsampler, ColorPointTable)
{
    const MeanProbe<Pt> m;
    struct Case {
        const char* name;
        std::vector<std::vector<Pt>> runs;
        double value;
        Color color;
    };
    Color refl101;
    refl101.setRawReflectance(101);
    Color refl1680;
    // A coloured point counts as (10 + 200) * 8 = 1680 in grey mode; its blue value of 50 has no
    // part in this.
    refl1680.setRawReflectance(1680);
    Color refl845;
    refl845.setRawReflectance(845);  // round((1680 + 10) / 2)
    // Reflectances 100 and 101 average to 100.5 and round up to 101. In the last row the grey
    // point joins with the bytes of 300, which are 44, 1 and 0: red is 65 / 3, green 41 / 3 and
    // blue 61 / 3, rounded to 22, 14 and 20.
    const std::vector<Case> cases = {
        {"empty runs", {}, 0.0, Color()},
        {"zero distances only", {{grey(0.0, 500), grey(-1.0, 7)}}, 0.0, Color()},
        {"grey 100 and 101", {{grey(2.0, 100)}, {grey(4.0, 101)}}, 3.0, refl101},
        {"colour counted as reflectance", {{coloured(1.0, 10, 200, 50)}, {grey(3.0, 10)}}, 2.0, refl845},
        {"colour alone by a grey decider", {{coloured(1.0, 10, 200, 50)}, {grey(0.0, 9)}}, 1.0, refl1680},
        {"colour mode averages bytes", {{grey(1.0, 300)}, {coloured(2.0, 10, 20, 31), coloured(4.0, 11, 20, 30)}},
         7.0 / 3.0, Color(22, 14, 20, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pt& out = m.sample(runsOf(c.runs));
        EXPECT_DOUBLE_EQ(double(out.value), c.value);
        EXPECT_EQ(out.color, c.color);
    }
}

TEST(LineMeanSubsampler, ExtendedPointsAverageColourAndGrey)
{
    const MeanProbe<PtExt> m;
    PtExt a, b, z;
    a.value = 1.0;
    a.color = Color(10, 20, 30, 1);
    a.grey = 100;
    b.value = 2.0;
    b.color = Color(11, 20, 31, 1);
    b.grey = 103;
    // The zero distance must keep this point out of every mean. If it counted, red would be (10 +
    // 250 + 11) / 3, about 90, instead of 11.
    z.value = 0.0;
    z.color = Color(250, 250, 250, 1);
    z.grey = 9000;
    const PtExt& out = m.sample(runsOf<PtExt>({{a, z}, {b}}));
    EXPECT_DOUBLE_EQ(double(out.value), 1.5);
    EXPECT_EQ(out.color, Color(11, 20, 31, 1));  // 10.5 and 30.5 round away from zero
    // The mean of 100 and 103 is 101.5, which rounds up.
    EXPECT_EQ(int(out.grey), 102);
    // With no valid point left the result is a default point, not the colour of the rejected one.
    const PtExt& none = m.sample(runsOf<PtExt>({{z}}));
    EXPECT_EQ(double(none.value), 0.0);
    EXPECT_EQ(none.color, Color());
    EXPECT_EQ(int(none.grey), 0);
}

} // namespace
} // namespace Tz

namespace Tz {
namespace {

using IntPt = Kr_1_1::ScanPtColor<int>;

// The point types are packed: values are compared as copies, never bound by reference.
template <class T>
T copy(T v)
{
    return v;
}

// Exposes samplePoint of any subsampler.
template <class S, class P>
struct Probe : S {
    // The runs are handed to samplePoint directly, so the buffering and grouping of process play
    // no part in these tests.
    Probe() : S(2) {}
    const P& sample(const std::vector<std::pair<const P*, const P*>>& runs) const { return this->samplePoint(runs); }
};

ScanLinePt lp(int32_t d, uint16_t r) { return ScanLinePt{d, r}; }

IntPt ip(int v, unsigned char r, unsigned char g, unsigned char b, unsigned char f)
{
    IntPt p;
    p.value = v;
    p.color = Color(r, g, b, f);
    return p;
}

// The plain subsampler picks a point and does not compute one, so the test compares addresses: the
// result must be the element inside the run itself.
TEST(LineSubsamplerInstances, FirstValidPoint)
{
    const Probe<LineSubsampler<ScanLinePt>, ScanLinePt> s;
    EXPECT_EQ(s.sample({}), ScanLinePt{});
    const std::vector<ScanLinePt> zeros{lp(0, 9), lp(0, 8)}, run{lp(0, 1), lp(5, 2), lp(6, 3)};
    const std::vector<std::vector<ScanLinePt>> groups{zeros, run};
    const auto runs = runsOf<ScanLinePt>(groups);
    // The first run has only zero distances and the second starts with one, so the search passes
    // three points before it stops at lp(5, 2).
    EXPECT_EQ(&s.sample(runs), runs[1].first + 1);
    EXPECT_EQ(s.sample(runs), lp(5, 2));
    EXPECT_EQ(s.sample(runsOf<ScanLinePt>({zeros})), ScanLinePt{});

    const Probe<LineSubsampler<IntPt>, IntPt> c;
    const std::vector<IntPt> a{ip(0, 1, 1, 1, 0)}, b{ip(-3, 2, 2, 2, 0), ip(4, 3, 3, 3, 0)};
    const std::vector<std::vector<IntPt>> cgroups{a, b};
    const auto cruns = runsOf<IntPt>(cgroups);
    EXPECT_EQ(&c.sample(cruns), cruns[1].first);  // any nonzero value is valid
    EXPECT_EQ(copy(c.sample({}).value), 0);
}

TEST(LineSubsamplerInstances, MeansRoundHalfAway)
{
    const Probe<LineMeanSubsampler<ScanLinePt>, ScanLinePt> s;
    EXPECT_EQ(s.sample({}), ScanLinePt{});
    const std::vector<ScanLinePt> r{lp(100, 100), lp(0, 7), lp(101, 101)};
    // The zero distance drops its reflectance of 7 too. Both remaining means are 100.5 and become
    // 101.
    EXPECT_EQ(s.sample(runsOf<ScanLinePt>({r})), lp(101, 101));
    // Negative distances do count in this mean, unlike in the median below, which leaves out
    // lp(-2, 99).
    const std::vector<ScanLinePt> neg{lp(-3, 0), lp(-4, 0)};
    EXPECT_EQ(s.sample(runsOf<ScanLinePt>({neg})).distance, -4);  // -3.5 away from zero

    // ScanPtColor<int> averages colour whatever the flag says.
    const Probe<LineMeanSubsampler<IntPt>, IntPt> c;
    const std::vector<IntPt> a{ip(10, 10, 20, 30, 0), ip(0, 99, 99, 99, 1), ip(11, 11, 21, 31, 1)};
    const IntPt& m = c.sample(runsOf<IntPt>({a}));
    EXPECT_EQ(copy(m.value), 11);
    EXPECT_EQ(m.color, Color(11, 21, 31, 1));  // 10.5, 20.5, 30.5, 0.5 rounded up
    EXPECT_EQ(copy(c.sample({}).value), 0);
    EXPECT_EQ(c.sample({}).color, Color());
}

// The median is the element at index n / 2 of the sorted values, so an even count takes the upper
// of the two middle ones: 1, 5, 7, 9 gives 7.
TEST(LineSubsamplerInstances, MediansPerField)
{
    const Probe<LineMedianSubsampler<ScanLinePt>, ScanLinePt> s;
    EXPECT_EQ(s.sample({}), ScanLinePt{});
    const std::vector<ScanLinePt> r{lp(5, 40), lp(1, 10), lp(0, 99), lp(9, 30), lp(-2, 99), lp(7, 20)};
    // Distances 5, 1, 9, 7 -> 7; reflectances 40, 10, 30, 20 -> 30 (fields on their own).
    EXPECT_EQ(s.sample(runsOf<ScanLinePt>({r})), lp(7, 30));

    const Probe<LineMedianSubsampler<Pt>, Pt> d;
    EXPECT_EQ(copy(d.sample({}).value), 0.0);
    // Grey mode: colour-flagged points count by their reflectance (10 + 200) * 8 = 1680.
    const std::vector<Pt> first{grey(2.0, 100)}, last{grey(1.0, 300), coloured(3.0, 10, 200, 50), grey(0.0, 5)};
    // The last run starts with a grey point, so the mode is grey. The valid reflectances are 100,
    // 300 and 1680, with 300 in the middle; the point with distance 0 is left out.
    const Pt& g = d.sample(runsOf<Pt>({first, last}));
    EXPECT_EQ(copy(g.value), 2.0);
    EXPECT_FALSE(g.color.hasColor());
    EXPECT_EQ(g.color.rawReflectance(), 300);
    // Colour mode when the last non-empty run starts with a colour.
    const std::vector<Pt> c1{coloured(1.0, 10, 20, 30), coloured(2.0, 30, 10, 20), coloured(3.0, 20, 30, 10)};
    // The distances 1, 2, 2, 3 give 2. Green sorts to 0, 10, 20, 30 and so does blue, which gives
    // 20 for both.
    const Pt& col = d.sample(runsOf<Pt>({first, c1}));
    EXPECT_EQ(copy(col.value), 2.0);
    // Every valid point counts, the grey one with its bytes (100, 0, 0, 0): r of 100, 10, 30, 20.
    EXPECT_EQ(col.color, Color(30, 20, 20, 1));
}

// Runs of generated points against tables made once in Python (first valid point, means
// with half-away rounding, sorted(v)[len(v) // 2]).
TEST(LineSubsamplerInstances, GeneratedRunsEqualGoldenTables)
{
    std::vector<ScanLinePt> pts;
    std::vector<Pt> dpts;
    // The first 23 steps reach each remainder of 23 once, so the distances cover -3 to 19 and
    // include one zero, at i = 6. The double points are shifted by 3.5 instead, which turns that
    // zero into -0.5 and leaves the same 20 positive points. The reflectances end at 23 * 101 =
    // 2323 and do not wrap.
    for (int i = 0; i < 24; ++i) {
        pts.push_back(lp((i * 37 + 11) % 23 - 3, uint16_t((i * 101) % 4096)));
        dpts.push_back(grey((i * 37 + 11) % 23 - 3.5, uint16_t((i * 101) % 4096)));
    }
    std::vector<std::vector<ScanLinePt>> groups;
    std::vector<std::vector<Pt>> dgroups;
    for (int r = 0; r < 4; ++r) {
        groups.emplace_back(pts.begin() + 6 * r, pts.begin() + 6 * r + 6);
        dgroups.emplace_back(dpts.begin() + 6 * r, dpts.begin() + 6 * r + 6);
    }
    const auto runs = runsOf<ScanLinePt>(groups);
    EXPECT_EQ((Probe<LineSubsampler<ScanLinePt>, ScanLinePt>().sample(runs)), lp(8, 0));
    // The three negative distances count here: the sum is 192 over 23 points, about 8.35. Positive
    // points alone would give 198 / 20 = 9.9 and so 10.
    EXPECT_EQ((Probe<LineMeanSubsampler<ScanLinePt>, ScanLinePt>().sample(runs)), lp(8, 1186));
    // Only the 20 positive distances count, so the median is at index 10 of each sorted field. The
    // reflectance there belongs to i = 12, which is 1212.
    EXPECT_EQ((Probe<LineMedianSubsampler<ScanLinePt>, ScanLinePt>().sample(runs)), lp(10, 1212));
    const Probe<LineMedianSubsampler<Pt>, Pt> median;
    const Pt& m = median.sample(runsOf<Pt>(dgroups));
    EXPECT_EQ(copy(m.value), 9.5);
    EXPECT_EQ(m.color.rawReflectance(), 1212);
}

} // namespace
} // namespace Tz
