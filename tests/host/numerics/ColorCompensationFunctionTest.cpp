#include "host/numerics/ColorCompensationFunction.h"
#include "host/numerics/Minimizer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tz;

namespace {

double valueAt(ColorCompensation_FailureFunction& f, double x1, double x2)
{
    Tz_Linalg::SVec<double> x(2);
    x[0] = x1;
    x[1] = x2;
    f.setX(x);
    double v = 0.0;
    f.addValue(v);
    return v;
}

} // namespace

// The value by its formula; gradient and Hessian against central differences of the value.
TEST(ColorCompensationFunction, ValueGradientAndHessian)
{
    ColorCompensation_FailureFunction f;
    f.setDistances(430.0, -470.0);
    f.setValues(121.0, 109.0);
    const double x1 = -1.3e-4, x2 = -0.9e-4;
    const double r = (1 + 430.0 * x1) * 121.0 - (1 + -470.0 * x2) * 109.0;
    const double c1 = 430.0 * x1 * 121.0, c2 = -470.0 * x2 * 109.0;
    EXPECT_NEAR(valueAt(f, x1, x2), r * r + 0.01 * (c1 * c1 + c2 * c2), 1e-12);

    Tz_Linalg::SVec<double> x(2), g(2, 0.0);
    x[0] = x1;
    x[1] = x2;
    f.setX(x);
    f.addGrad(g);
    Tz_Linalg::SMat<double> h(2, 0.0);
    f.addHessian(h);
    const double step = 1e-7;
    const double fd0 = (valueAt(f, x1 + step, x2) - valueAt(f, x1 - step, x2)) / (2 * step);
    const double fd1 = (valueAt(f, x1, x2 + step) - valueAt(f, x1, x2 - step)) / (2 * step);
    EXPECT_NEAR(g[0], fd0, 1e-6 * std::abs(fd0));
    EXPECT_NEAR(g[1], fd1, 1e-6 * std::abs(fd1));
    // The value is quadratic: the second differences are exact up to rounding.
    const double s = 1e-5;
    const double h00 = (valueAt(f, x1 + s, x2) - 2 * valueAt(f, x1, x2) + valueAt(f, x1 - s, x2)) / (s * s);
    const double h01 = (valueAt(f, x1 + s, x2 + s) - valueAt(f, x1 + s, x2 - s) - valueAt(f, x1 - s, x2 + s) +
                        valueAt(f, x1 - s, x2 - s)) /
                       (4 * s * s);
    EXPECT_NEAR(h(0, 0), h00, 1e-5 * h00);
    EXPECT_NEAR(h(0, 1), h01, 1e-5 * std::abs(h01));
    EXPECT_EQ(h(0, 1), h(1, 0));
    EXPECT_DOUBLE_EQ(h(1, 1), 2 * 1.01 * (470.0 * 109.0) * (470.0 * 109.0));
}

// With the step and decrease rules off, the relative gradient stop ends the fit of a seam
// segment with code 4, well inside the iteration limit.
TEST(ColorCompensationFunction, RelativeGradientStop)
{
    std::vector<ColorCompensation_FailureFunction> terms(30);
    SumFunction sum;
    for (size_t i = 0; i < terms.size(); ++i) {
        const double c = 400.0 + 100.0 * static_cast<double>(i) / 29.0;
        terms[i].setDistances(c, c - 900.0);
        terms[i].setValues(110.0 + static_cast<double>(i % 3), 100.0);
        sum.addFunction(&terms[i]);
    }
    MinimizerLevMar m;
    m.setFtol(0.0);
    m.setXtol(0.0);
    m.setGtolRelative(1e-9);
    Tz_Linalg::SVec<double> x(2, 0.0);
    EXPECT_EQ(m.minimize(sum, x), MINPACK_GTOL);
    EXPECT_LT(m.getGradientMaxValue(), 1e-9 * (1.0 + m.getFunctionValue()));
    EXPECT_LE(m.getNumIterations(), 100);
    EXPECT_LT(x[0], 0.0);
    EXPECT_LT(x[1], 0.0);
}
