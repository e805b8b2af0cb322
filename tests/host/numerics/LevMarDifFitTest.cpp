/*
 * Drives the least-squares fit through a small subclass whose residuals come from a lambda, so a
 * test can choose the model, count the calls and stop the fit. The fit asks only for residuals at
 * given parameters; no derivatives are supplied. Results come back three ways: an info code, the
 * solution kept in the object and the residual vector passed by reference. The tests cover
 * convergence, refused input and early ends.
 */
#include "host/numerics/LevMarDifFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// A fit whose residuals come from a lambda, with lmdif made callable.
class LambdaFit : public Tz::LevMarDifFit {
public:
    using Residuals = std::function<int(int n, const double* x, int m, double* r)>;
    explicit LambdaFit(Residuals f) : f_(std::move(f)) {}

    int run(int m, std::vector<double> start, std::vector<double>& residuals)
    {
        return lmdif(m, std::move(start), residuals);
    }
    // Counts each callback, including those made only to estimate derivatives, so it can be held
    // against the fit's own count.
    int calls = 0;

protected:
    int computeResiduals(int n, const double* x, int m, double* r) override
    {
        ++calls;
        return f_(n, x, m, r);
    }

private:
    Residuals f_;
};

// Codes 1 to 4 mean convergence. Refused input gives 0, the evaluation limit gives 5, and a stop
// by the callback gives its own negative value.
bool isSuccess(int info) { return info >= 1 && info <= 4; }

} // namespace

TEST(LevMarDifFit, RecoversTheParametersOfAnExponentialDecay)
{
    // y = A exp(-k t) + c, sampled exactly; the fit starts far away.
    const double A = 3.5, k = 0.8, c = 0.25;
    std::vector<double> t, y;
    for (int i = 0; i < 40; ++i) {
        t.push_back(0.2 * i);
        y.push_back(A * std::exp(-k * t.back()) + c);
    }
    LambdaFit fit([&](int n, const double* x, int m, double* r) {
        EXPECT_EQ(n, 3);
        for (int i = 0; i < m; ++i)
            r[i] = x[0] * std::exp(-x[1] * t[i]) + x[2] - y[i];
        return 0;
    });
    std::vector<double> residuals;
    const int info = fit.run(40, {1.0, 0.1, 0.0}, residuals);

    EXPECT_TRUE(isSuccess(info)) << "info " << info;
    ASSERT_EQ(fit.getSolution().size(), 3u);
    EXPECT_NEAR(fit.getSolution()[0], A, 1e-7);
    EXPECT_NEAR(fit.getSolution()[1], k, 1e-7);
    EXPECT_NEAR(fit.getSolution()[2], c, 1e-7);
    ASSERT_EQ(residuals.size(), 40u);
    for (double r : residuals)
        EXPECT_NEAR(r, 0.0, 1e-8);
    EXPECT_EQ(fit.getNumEvaluations(), fit.calls);
}

TEST(LevMarDifFit, OneParameterScalarCostFindsItsMinimum)
{
    // The calibration optimiser's use: one parameter, one residual holding a cost
    // that never reaches 0.
    LambdaFit fit([](int, const double* x, int, double* r) {
        // At the start this is 0.007 * 0.007 * 1e4 + 0.2 = 0.69. The slope vanishes at the minimum
        // while the residual stays at 0.2, so the fit cannot stop on a residual near 0.
        r[0] = (x[0] - 0.003) * (x[0] - 0.003) * 1e4 + 0.2;
        return 0;
    });
    std::vector<double> residuals;
    const int info = fit.run(1, {-0.004}, residuals);
    EXPECT_TRUE(isSuccess(info)) << "info " << info;
    EXPECT_NEAR(fit.getSolution()[0], 0.003, 1e-4);
    ASSERT_EQ(residuals.size(), 1u);
    // Tighter than the bound on x: being off by 1e-5 already adds 1e-5 * 1e-5 * 1e4 = 1e-6 to the
    // cost.
    EXPECT_NEAR(residuals[0], 0.2, 1e-6);
}

TEST(LevMarDifFit, ImproperInputReturnsZeroWithoutCallingBack)
{
    struct Case {
        const char* name;
        int m;
        std::vector<double> start;
        int maxfev;
        double factor;
    };
    const Case cases[] = {
        {"no parameters", 3, {}, 100000, 1000.0},
        {"fewer residuals than parameters", 1, {1.0, 2.0}, 100000, 1000.0},
        {"negative residual count", -1, {1.0}, 100000, 1000.0},
        {"maxfev 0", 2, {1.0}, 0, 1000.0},
        {"factor 0", 2, {1.0}, 100000, 0.0},
        {"factor NaN", 2, {1.0}, 100000, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LambdaFit fit([](int, const double*, int, double*) { return 0; });
        fit.setMaxfev(k.maxfev);
        fit.setFactor(k.factor);
        // Filled beforehand, so the emptiness check shows that a refused fit clears old residuals.
        std::vector<double> residuals = {42.0};
        EXPECT_EQ(fit.run(k.m, k.start, residuals), 0);
        EXPECT_EQ(fit.calls, 0);
        EXPECT_TRUE(residuals.empty());
        // A refused fit still publishes the start vector as its solution.
        EXPECT_EQ(fit.getSolution(), k.start);
    }
}

TEST(LevMarDifFit, StopsEarlyOnRequestOnNonFiniteResidualsAndAtMaxfev)
{
    std::vector<double> residuals;
    {
        // The callback asks to stop on its fourth call; it is not called again.
        int seen = 0;
        LambdaFit fit([&seen](int, const double* x, int m, double* r) {
            for (int i = 0; i < m; ++i)
                r[i] = x[0] * x[0] - i;
            return ++seen == 4 ? -7 : 0;
        });
        // The negative value from the callback comes back unchanged as the info code.
        EXPECT_EQ(fit.run(3, {5.0}, residuals), -7);
        EXPECT_EQ(fit.calls, 4);
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // A cost that is not a number: the fit ends at once instead of running to maxfev.
        LambdaFit fit([bad](int, const double* x, int, double* r) {
            // The finite branch is 1.5 - x, whose zero lies beyond the wall at 1. From 0.9 a step
            // towards 1.5 therefore lands on the bad value.
            r[0] = x[0] > 1.0 ? bad : 1.0 - x[0] + 0.5;
            r[1] = 0.5;
            return 0;
        });
        EXPECT_EQ(fit.run(2, {0.9}, residuals), Tz::LevMarDifFit::NonFiniteResiduals);
        EXPECT_LT(fit.calls, 10);
        ASSERT_EQ(fit.getSolution().size(), 1u);
        // The point that gave the bad residual must not be kept as the solution.
        EXPECT_LE(fit.getSolution()[0], 1.0);
    }
    {
        // Rosenbrock from far away with few evaluations allowed.
        LambdaFit fit([](int, const double* x, int, double* r) {
            r[0] = 10.0 * (x[1] - x[0] * x[0]);
            r[1] = 1.0 - x[0];
            return 0;
        });
        // The start has residuals -4.4 and 2.2, a squared sum of 24.2, too far from 0 to converge
        // within 12 evaluations.
        fit.setMaxfev(12);
        EXPECT_EQ(fit.run(2, {-1.2, 1.0}, residuals), 5);
        EXPECT_GE(fit.calls, 12);
        // The limit may be overrun slightly: three extra calls leave room for one difference step
        // per parameter and one trial point.
        EXPECT_LE(fit.calls, 12 + 3);
    }
}
