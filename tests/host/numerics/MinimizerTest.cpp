#include "host/numerics/Minimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Tz;

namespace {

// 100 (x1 - x0^2)^2 + (1 - x0)^2 as two squared residuals, with the exact Hessian.
class Rosenbrock : public AbstractAdditiveFunction {
public:
    void setX(const Tz_Linalg::SVec<double>& v) override
    {
        x0 = v[0];
        x1 = v[1];
        ++setCalls;
    }
    void addValue(double& value) override
    {
        value += 100.0 * (x1 - x0 * x0) * (x1 - x0 * x0) + (1.0 - x0) * (1.0 - x0);
    }
    void addGrad(Tz_Linalg::SVec<double>& g) override
    {
        g[0] += -400.0 * x0 * (x1 - x0 * x0) - 2.0 * (1.0 - x0);
        g[1] += 200.0 * (x1 - x0 * x0);
    }
    void addHessian(Tz_Linalg::SMat<double>& h) override
    {
        h(0, 0) += 1200.0 * x0 * x0 - 400.0 * x1 + 2.0;
        h(0, 1) += -400.0 * x0;
        h(1, 0) += -400.0 * x0;
        h(1, 1) += 200.0;
    }
    double x0 = 0.0, x1 = 0.0;
    int setCalls = 0;
};

// (x - c)^2 in one parameter, non-finite beyond a wall at x > wall.
class WalledParabola : public AbstractAdditiveFunction {
public:
    void setX(const Tz_Linalg::SVec<double>& v) override { x = v[0]; }
    void addValue(double& value) override
    {
        value += x > wall ? std::numeric_limits<double>::quiet_NaN() : (x - c) * (x - c);
    }
    void addGrad(Tz_Linalg::SVec<double>& g) override { g[0] += 2.0 * (x - c); }
    void addHessian(Tz_Linalg::SMat<double>& h) override { h(0, 0) += 2.0; }
    double x = 0.0, c = 3.0, wall = std::numeric_limits<double>::infinity();
};

class CountingCallback : public MinimizingCallback {
public:
    void notify(const MinimizerOfGradient& m, const Tz_Linalg::SVec<double>&) override
    {
        ++calls;
        values.push_back(m.getFunctionValue());
        EXPECT_GE(m.getGradientMaxValue(), 0.0);
        (void)m.computeMinEigenValueOfHessian();
    }
    int calls = 0;
    std::vector<double> values;
};

Tz_Linalg::SVec<double> vec(std::initializer_list<double> v)
{
    Tz_Linalg::SVec<double> r(v.size());
    std::size_t i = 0;
    for (double e : v)
        r[i++] = e;
    return r;
}

} // namespace

TEST(Minimizer, SolvesRosenbrockAndLeavesTheFunctionAtTheSolution)
{
    Rosenbrock f;
    MinimizerLevMar m;
    m.setMaxIter(1000);
    CountingCallback cb;
    Tz_Linalg::SVec<double> x = vec({-1.2, 1.0});
    const int code = m.minimize(f, x, &cb);
    EXPECT_TRUE(isMinpackageSuccess(code)) << code;
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 1.0, 1e-8);
    EXPECT_EQ(f.x0, x[0]);
    EXPECT_EQ(f.x1, x[1]);
    EXPECT_GT(cb.calls, 2);
    for (std::size_t i = 1; i < cb.values.size(); ++i)
        EXPECT_LT(cb.values[i], cb.values[i - 1]);
}

TEST(Minimizer, ResultCodes)
{
    {   // At the minimum already: a zero gradient at the start.
        WalledParabola f;
        UnconstrainedMinimizer m;
        Tz_Linalg::SVec<double> x = vec({3.0});
        EXPECT_EQ(m.minimize(f, x), MINPACK_ZERO_GRADIENT);
        EXPECT_EQ(x[0], 3.0);
    }
    {   // The iteration limit.
        Rosenbrock f;
        UnconstrainedMinimizer m;
        m.setMaxIter(1);
        Tz_Linalg::SVec<double> x = vec({-1.2, 1.0});
        EXPECT_EQ(m.minimize(f, x), MINPACK_MAX_ITER);
        EXPECT_EQ(f.x0, x[0]);
    }
    {   // Not finite at the start: 6, x unchanged.
        WalledParabola f;
        f.wall = -1.0;
        UnconstrainedMinimizer m;
        Tz_Linalg::SVec<double> x = vec({0.0});
        EXPECT_EQ(m.minimize(f, x), MINPACK_NOT_FINITE);
        EXPECT_EQ(x[0], 0.0);
    }
    {   // A wall before the minimum: trial steps into it are refused, the run ends finite at
        // the wall without a false success at the unreachable minimum.
        WalledParabola f;
        f.wall = 2.0;
        UnconstrainedMinimizer m;
        m.setMaxIter(1000);
        Tz_Linalg::SVec<double> x = vec({0.0});
        const int code = m.minimize(f, x);
        EXPECT_TRUE(std::isfinite(x[0]));
        EXPECT_LE(x[0], 2.0);
        EXPECT_NEAR(x[0], 2.0, 1e-6) << code;
        EXPECT_EQ(f.x, x[0]);
    }
    {   // A quadratic converges in a few steps with a success code.
        WalledParabola f;
        UnconstrainedMinimizer m;
        Tz_Linalg::SVec<double> x = vec({-40.0});
        EXPECT_TRUE(isMinpackageSuccess(m.minimize(f, x)));
        EXPECT_NEAR(x[0], 3.0, 1e-9);
    }
}

TEST(Minimizer, SumFunctionAddsItsTerms)
{
    WalledParabola a, b;
    b.c = -1.0;
    SumFunction sum;
    sum.addFunction(&a);
    sum.addFunction(&b);
    UnconstrainedMinimizer m;
    Tz_Linalg::SVec<double> x = vec({10.0});
    EXPECT_TRUE(isMinpackageSuccess(m.minimize(sum, x)));
    EXPECT_NEAR(x[0], 1.0, 1e-9);
    double v = 0.0;
    sum.addValue(v);
    EXPECT_NEAR(v, 8.0, 1e-9);
    sum.clearFunctions();
    EXPECT_EQ(sum.getNumFunctions(), 0u);
}

namespace {

// sum_i (x_i - c_i)^2 + (x_0 - x_1)^2 + (x_2 - x_3)^2: coupled, so a fixed parameter moves the
// optimum of its neighbour.
class CoupledQuadratic : public AbstractAdditiveFunction {
public:
    void setX(const Tz_Linalg::SVec<double>& v) override { x = v; }
    void addValue(double& value) override
    {
        for (std::size_t i = 0; i < 4; ++i)
            value += (x[i] - c[i]) * (x[i] - c[i]);
        value += (x[0] - x[1]) * (x[0] - x[1]) + (x[2] - x[3]) * (x[2] - x[3]);
    }
    void addGrad(Tz_Linalg::SVec<double>& g) override
    {
        for (std::size_t i = 0; i < 4; ++i)
            g[i] += 2.0 * (x[i] - c[i]);
        g[0] += 2.0 * (x[0] - x[1]);
        g[1] -= 2.0 * (x[0] - x[1]);
        g[2] += 2.0 * (x[2] - x[3]);
        g[3] -= 2.0 * (x[2] - x[3]);
    }
    void addHessian(Tz_Linalg::SMat<double>& h) override
    {
        for (std::size_t i = 0; i < 4; ++i)
            h(i, i) += 4.0;
        h(0, 1) -= 2.0;
        h(1, 0) -= 2.0;
        h(2, 3) -= 2.0;
        h(3, 2) -= 2.0;
    }
    Tz_Linalg::SVec<double> x = Tz_Linalg::SVec<double>(4);
    double c[4] = {1.0, 2.0, -3.0, 0.5};
};

} // namespace

TEST(RestrictedAdditiveFunction, FixedParametersKeepTheirStartValuesBitForBit)
{
    CoupledQuadratic f;
    RestrictedAdditiveFunction r(&f);
    r.setParamFixed(1, true);
    r.setParamFixed(3, true);
    r.setParamFixed(1, true);  // twice is harmless
    EXPECT_TRUE(r.isParamFixed(1));
    EXPECT_FALSE(r.isParamFixed(0));
    EXPECT_FALSE(r.isParamFixed(99));
    MinimizerLevMarV2 m;
    m.setMaxIter(1000);
    CountingCallback cb;
    const double start1 = 0.1234567890123, start3 = -7.654321;
    Tz_Linalg::SVec<double> x = vec({5.0, start1, 5.0, start3});
    EXPECT_TRUE(isMinpackageSuccess(m.minimize(r, x, &cb)));
    EXPECT_EQ(x[1], start1);
    EXPECT_EQ(x[3], start3);
    // The free ones at their optimum given the fixed ones: 2(x0 - c0) + 2(x0 - x1) = 0.
    EXPECT_NEAR(x[0], (f.c[0] + start1) / 2.0, 1e-9);
    EXPECT_NEAR(x[2], (f.c[2] + start3) / 2.0, 1e-9);
    // The function is left at the returned vector, and the callback saw each iteration.
    EXPECT_EQ(f.x[0], x[0]);
    EXPECT_EQ(f.x[3], x[3]);
    EXPECT_GT(cb.calls, 0);
    EXPECT_EQ(m.getFunctionValue(), [&] { double v = 0.0; f.addValue(v); return v; }());

    // Cleared again: the same view reaches the free optimum.
    r.setParamFixed(1, false);
    r.setParamFixed(3, false);
    UnconstrainedMinimizerV2 m2;
    EXPECT_TRUE(isMinpackageSuccess(m2.minimize(r, x)));
    Tz_Linalg::SVec<double> g(4);
    f.setX(x);
    f.addGrad(g);
    EXPECT_LT(g.eigen().cwiseAbs().maxCoeff(), 1e-8);
}

TEST(RestrictedAdditiveFunction, FixedEntriesAreZeroInTheDerivativesAndHeldInSetX)
{
    CoupledQuadratic f;
    RestrictedAdditiveFunction r(&f);
    r.setParamFixed(2, true);
    // Outside a minimisation setX passes the vector through.
    r.setX(vec({1.0, 1.0, 9.0, 1.0}));
    EXPECT_EQ(f.x[2], 9.0);
    // After prepare, the first setX gives the start values; later ones cannot move them.
    r.prepare();
    r.setX(vec({1.0, 1.0, 4.0, 1.0}));
    r.setX(vec({1.0, 1.0, 8.0, 1.0}));
    EXPECT_EQ(f.x[2], 4.0);
    Tz_Linalg::SVec<double> g(4, 1.0);
    r.addGrad(g);
    EXPECT_EQ(g[2], 1.0);  // added nothing
    Tz_Linalg::SMat<double> h(4);
    r.addHessian(h);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h(2, i), 0.0);
        EXPECT_EQ(h(i, 2), 0.0);
    }
    EXPECT_EQ(h(0, 0), 4.0);
    EXPECT_EQ(h(3, 3), 4.0);
}
