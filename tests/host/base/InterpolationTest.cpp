/*
 * Checks linear interpolation between samples, for plain numbers and for values that wrap round,
 * such as angles and counters. The cases add samples in varying order and read the function back
 * through at(), which turns a refused evaluation into an empty optional. Cyclic results are
 * compared by arc(), because two values on either side of the wrap are close although their
 * numbers are far apart.
 */
#include "host/base/LinearInterpolatedFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

using Tz::CyclicValue;
using Tz::LinearInterpolatedFunctionCyclic;
using Tz::LinearInterpolatedFunctionT;

namespace {
constexpr double pi = std::numbers::pi;
// NaN is neither below nor above a sample position, so range checks need to reject it expressly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class F>
std::optional<double> at(const F& f, double x)
{
    // An unlikely start value, so that a call that returns true without writing y shows up in the
    // comparison.
    double y = -12345;
    if (!f.evaluateAt(x, y))
        return std::nullopt;
    return y;
}

// Distance on the circle, so that 2 pi - 1e-16 and 0 count as equal.
double arc(double a, double b, double period = 2 * pi)
{
    // Both values share one period, and the sign of the difference is dropped: 2 pi - 0.1 and 0.1
    // are 0.2 apart.
    return std::fabs(CyclicValue<double>(a, period).diff(CyclicValue<double>(b, period)));
}
} // namespace

TEST(LinearInterpolation, EvaluatesOnlyWithinTheSamples)
{
    LinearInterpolatedFunctionT<double> f;
    EXPECT_FALSE(at(f, 0.0));
    ASSERT_TRUE(f.addSample(2.0, 7.0));
    EXPECT_EQ(at(f, 2.0), 7.0); // one sample: only at its own position
    EXPECT_FALSE(at(f, 2.0001));

    // Out of order, with a replaced sample.
    f.clear();
    EXPECT_TRUE(f.addSample(3.0, 30.0));
    EXPECT_TRUE(f.addSample(0.0, 0.0));
    EXPECT_TRUE(f.addSample(1.0, 10.0));
    // Position 3 is taken already, so its value 30 becomes 20 and the count stays at 3. At x = 2
    // the result is then 10 + (20 - 10) / 2 = 15; the old value would give 20.
    EXPECT_TRUE(f.addSample(3.0, 20.0));
    EXPECT_FALSE(f.addSample(kNaN, 1.0));
    EXPECT_EQ(f.getNumSamples(), 3u);

    struct Case {
        double x;
        std::optional<double> y;
    };
    // Both end positions belong to the range, and nothing is extrapolated beyond them.
    const Case cases[] = {{-0.1, std::nullopt}, {0.0, 0.0},  {0.5, 5.0},           {1.0, 10.0},
                          {2.0, 15.0},          {3.0, 20.0}, {3.0001, std::nullopt}, {kNaN, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(at(f, c.x), c.y) << c.x;
}

TEST(CyclicInterpolation, TakesTheShorterArcAcrossZero)
{
    struct Case {
        const char* name;
        double y0, y1; // samples at positions 0 and 1
        double x, expected;
    };
    // From 2 pi - 0.2 to 0.2 the short way is 0.4 upwards, so a quarter of it gives 2 pi - 0.1,
    // where plain interpolation would run down through pi. The unreduced inputs of the last row
    // stand for 1 and 2.
    const Case cases[] = {
        {"up across 0", 2 * pi - 0.2, 0.2, 0.25, 2 * pi - 0.1},
        {"up across 0, middle", 2 * pi - 0.2, 0.2, 0.5, 0.0},
        {"up across 0, after", 2 * pi - 0.2, 0.2, 0.75, 0.1},
        {"down across 0", 0.2, 2 * pi - 0.2, 0.75, 2 * pi - 0.1},
        {"no wrap", 1.0, 2.0, 0.5, 1.5},
        {"unreduced inputs", 4 * pi + 1.0, -2 * pi + 2.0, 0.5, 1.5},
    };
    for (const Case& c : cases) {
        LinearInterpolatedFunctionCyclic f;
        ASSERT_TRUE(f.addCyclicSample(0.0, CyclicValue<double>(c.y0, 2 * pi)));
        ASSERT_TRUE(f.addCyclicSample(1.0, CyclicValue<double>(c.y1, 2 * pi)));
        const auto y = at(f, c.x);
        ASSERT_TRUE(y) << c.name;
        EXPECT_GE(*y, 0.0) << c.name;
        // arc() would accept 2 pi in place of 0, so the half-open range is checked separately.
        EXPECT_LT(*y, 2 * pi) << c.name;
        EXPECT_LT(arc(*y, c.expected), 1e-12) << c.name << ": " << *y;
    }
}

TEST(CyclicInterpolation, InsertionOrderDoesNotMatter)
{
    // Sorted appends, reverse order, and a sample added between two others.
    const double xs[] = {0.0, 1.0, 2.0};
    // Seen without the wrap these are -0.2, 0.2 and 0.6, a straight line that crosses 0 at x =
    // 0.5.
    const double ys[] = {2 * pi - 0.2, 0.2, 0.6};
    LinearInterpolatedFunctionCyclic sorted, reversed, middle;
    for (int i = 0; i < 3; ++i)
        sorted.addCyclicSample(xs[i], CyclicValue<double>(ys[i], 2 * pi));
    for (int i = 2; i >= 0; --i)
        reversed.addCyclicSample(xs[i], CyclicValue<double>(ys[i], 2 * pi));
    // The last sample splits the existing step of 0.8 into two of 0.4, so both neighbouring
    // segments must come out right.
    for (int i : {0, 2, 1})
        middle.addCyclicSample(xs[i], CyclicValue<double>(ys[i], 2 * pi));
    // 0.125 is exact in binary, so x reaches 2.0 without overshooting the last sample, beyond
    // which evaluation is refused.
    for (double x = 0.0; x <= 2.0; x += 0.125) {
        const auto a = at(sorted, x), b = at(reversed, x), c = at(middle, x);
        ASSERT_TRUE(a && b && c) << x;
        EXPECT_LT(arc(*a, *b), 1e-12) << x;
        EXPECT_LT(arc(*a, *c), 1e-12) << x;
    }
    // The comparisons above would also pass if all three were wrong alike; this pins one true
    // value.
    EXPECT_LT(arc(*at(middle, 0.5), 0.0), 1e-12);
}

TEST(CyclicInterpolation, PeriodsSamplesAndValues)
{
    // A counter period instead of an angle.
    LinearInterpolatedFunctionCyclic counts(1000.0);
    EXPECT_FALSE(counts.addCyclicSample(0.0, CyclicValue<double>(990.0, 2 * pi))); // other period
    EXPECT_FALSE(counts.addCyclicSample(0.0, CyclicValue<double>(1.0, 0.0)));      // invalid
    EXPECT_FALSE(counts.addCyclicSample(kNaN, CyclicValue<double>(1.0, 1000.0)));
    EXPECT_EQ(counts.getNumSamples(), 0u);
    ASSERT_TRUE(counts.addCyclicSample(0.0, CyclicValue<double>(990.0, 1000.0)));
    // 1010 counts as 10, and the short way from 990 is 20 upwards. Halfway lies 1000, which is 0,
    // and at 7.5 the value is 990 + 15 = 1005, which is 5.
    ASSERT_TRUE(counts.addSample(10.0, 1010.0)); // a plain sample is a value of the period
    EXPECT_LT(arc(*at(counts, 5.0), 0.0, 1000.0), 1e-9);
    EXPECT_NEAR(*at(counts, 7.5), 5.0, 1e-9);
    EXPECT_FALSE(at(counts, 10.5));

    // extractValues gives reduced values; setValues rebuilds the same function.
    const auto values = counts.extractValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].x, 0.0);
    EXPECT_NEAR(values[0].y, 990.0, 1e-9);
    EXPECT_EQ(values[1].x, 10.0);
    EXPECT_NEAR(values[1].y, 10.0, 1e-9);
    // The extracted pairs carry no period, so the copy has to be given the same one.
    LinearInterpolatedFunctionCyclic copy(1000.0);
    ASSERT_TRUE(copy.setValues(values));
    for (double x = 0.0; x <= 10.0; x += 0.5)
        EXPECT_LT(arc(*at(copy, x), *at(counts, x), 1000.0), 1e-9) << x;

    // Through the base interface the results are reduced as well.
    const LinearInterpolatedFunctionT<double>& base = counts;
    EXPECT_NEAR(*at(base, 7.5), 5.0, 1e-9);
}
