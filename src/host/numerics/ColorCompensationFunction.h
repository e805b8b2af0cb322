#pragma once
// One colour sample on the seam between two camera pictures, as a term of the fit of the two
// pictures' brightness compensation. A picture's compensated value is (1 + d·x)·v: v the
// observed channel value, d the sample's distance from the picture's mid point across the
// seam, x the picture's compensation of the seam segment. With x = (x1, x2),
//   r = (1 + d1·x1)·v1 − (1 + d2·x2)·v2,
//   value = r² + ε·((d1·x1·v1)² + (d2·x2·v2)²),   ε = RIDGE.
// Along a segment d1 − d2 is constant, so r alone leaves the pair barely determined; the
// ridge splits a seam's step evenly between both pictures, and their compensated values then
// agree within ε / (2 + ε) of the step. r is linear in x: gradient and Hessian are exact.
#include "host/numerics/AdditiveFunction.h"

namespace Tz {

class ColorCompensation_FailureFunction : public AbstractAdditiveFunction {
public:
    static constexpr double RIDGE = 0.01;

    // Distances of the sample from the first and the second picture's mid point.
    void setDistances(double d1, double d2) noexcept
    {
        d1_ = d1;
        d2_ = d2;
    }
    // The sample's channel value in the first and the second picture.
    void setValues(double v1, double v2) noexcept
    {
        v1_ = v1;
        v2_ = v2;
    }

    double getDistance1() const noexcept { return d1_; }
    double getDistance2() const noexcept { return d2_; }
    double getValue1() const noexcept { return v1_; }
    double getValue2() const noexcept { return v2_; }

    void setX(const Tz_Linalg::SVec<double>& x) override;
    void addValue(double& value) override;
    void addGrad(Tz_Linalg::SVec<double>& grad) override;
    void addHessian(Tz_Linalg::SMat<double>& hessian) override;

private:
    double d1_ = 0.0, d2_ = 0.0, v1_ = 0.0, v2_ = 0.0;
    double x1_ = 0.0, x2_ = 0.0;
};

} // namespace Tz
