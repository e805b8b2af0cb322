/*
 * Adds one seam sample's squared mismatch and ridge penalty, with their derivatives, to the
 * caller's totals. The value and gradient use the parameters of the last setX; the Hessian does
 * not depend on them, because the term is quadratic.
 */
#include "host/numerics/ColorCompensationFunction.h"

namespace Tz {

void ColorCompensation_FailureFunction::setX(const Tz_Linalg::SVec<double>& x)
{
    x1_ = x[0];
    x2_ = x[1];
}

void ColorCompensation_FailureFunction::addValue(double& value)
{
    const double a = d1_ * v1_, b = d2_ * v2_;
    const double r = v1_ - v2_ + a * x1_ - b * x2_;
    const double c1 = a * x1_, c2 = b * x2_;
    value += r * r + RIDGE * (c1 * c1 + c2 * c2);
}

void ColorCompensation_FailureFunction::addGrad(Tz_Linalg::SVec<double>& grad)
{
    const double a = d1_ * v1_, b = d2_ * v2_;
    const double r = v1_ - v2_ + a * x1_ - b * x2_;
    // With v1 = 10, v2 = 8, d1 = 1, d2 = -1 and x = 0, r is 2, a 10 and b -8, so 40 and 32 are
    // added.
    grad[0] += 2.0 * (r * a + RIDGE * a * a * x1_);
    grad[1] += 2.0 * (-r * b + RIDGE * b * b * x2_);
}

void ColorCompensation_FailureFunction::addHessian(Tz_Linalg::SMat<double>& hessian)
{
    const double a = d1_ * v1_, b = d2_ * v2_;
    hessian(0, 0) += 2.0 * (1.0 + RIDGE) * a * a;
    hessian(0, 1) -= 2.0 * a * b;
    hessian(1, 0) -= 2.0 * a * b;
    hessian(1, 1) += 2.0 * (1.0 + RIDGE) * b * b;
}

} // namespace Tz
