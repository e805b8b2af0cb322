// The line processing of stored scan lines and the mean rule for both stored point types.
#include "bus/LineSubsampler.h"

#include <gtest/gtest.h>

namespace Tz {
namespace {

using Pt = Kr_1_1::ScanPtColor<double>;
using PtExt = Kr_1_1::ScanPtColorExt<double>;
using Color = Kr_1_1::Color4d<unsigned char>;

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
    const P& sample(const std::vector<std::pair<const P*, const P*>>& runs) const { return this->samplePoint(runs); }
};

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
    EXPECT_DOUBLE_EQ(double(out[2].value), (5 + 7) / 2.0);
    EXPECT_EQ(s.bufferedLines(), 0u);
    // A lone line is combined by flush; an empty buffer resets.
    EXPECT_FALSE(s.process(lineOf(a, 8), 8));
    EXPECT_TRUE(s.flush());
    EXPECT_EQ(s.getOutputLine().getNumPoints(), 3);
    EXPECT_FALSE(s.flush());
    EXPECT_FALSE(s.isReady());
}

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
    refl1680.setRawReflectance(1680);
    Color refl845;
    refl845.setRawReflectance(845);  // round((1680 + 10) / 2)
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
    z.value = 0.0;
    z.color = Color(250, 250, 250, 1);
    z.grey = 9000;
    const PtExt& out = m.sample(runsOf<PtExt>({{a, z}, {b}}));
    EXPECT_DOUBLE_EQ(double(out.value), 1.5);
    EXPECT_EQ(out.color, Color(11, 20, 31, 1));  // 10.5 and 30.5 round away from zero
    EXPECT_EQ(int(out.grey), 102);
    const PtExt& none = m.sample(runsOf<PtExt>({{z}}));
    EXPECT_EQ(double(none.value), 0.0);
    EXPECT_EQ(none.color, Color());
    EXPECT_EQ(int(none.grey), 0);
}

} // namespace
} // namespace Tz
