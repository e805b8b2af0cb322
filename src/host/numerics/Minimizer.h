#pragma once
// Damped Newton minimisation (Levenberg-Marquardt on the supplied Hessian) of an additive
// function.
//
// minimize(f, x, callback) works in place on x and leaves f set at x. Result codes:
//   0 the gradient is zero at the start        1 the decrease fell below ftol (relative)
//   2 the step fell below xtol (relative)      4 the gradient fell below gtol (largest entry),
//                                                or below gtolRelative * (1 + value)
//   9 no decrease is possible at machine precision
// (all five are success), and
//   5 the iteration limit was reached          6 a value, gradient or Hessian was not finite;
//                                                x holds the last finite iterate
// A trial step whose value is not finite is refused like one that does not decrease, so 6
// comes only from the start or from the derivatives at an accepted point.
#include "host/numerics/AdditiveFunction.h"
#include "host/numerics/Linalg.h"

namespace Tz {

enum MinpackageResult : int {
    MINPACK_ZERO_GRADIENT = 0,
    MINPACK_FTOL = 1,
    MINPACK_XTOL = 2,
    MINPACK_GTOL = 4,
    MINPACK_MAX_ITER = 5,
    MINPACK_NOT_FINITE = 6,
    MINPACK_NO_DECREASE = 9,
};

// True for the codes that mean a minimum was found.
constexpr bool isMinpackageSuccess(int code) noexcept
{
    return code == 0 || code == 1 || code == 2 || code == 4 || code == 9;
}

class MinimizerOfGradient;

// Told once per iteration, after the gradient and Hessian of the current point are known.
class MinimizingCallback {
public:
    virtual ~MinimizingCallback() = default;
    virtual void notify(const MinimizerOfGradient& minimizer, const Tz_Linalg::SVec<double>& x) = 0;
};

class MinimizerOfGradient {
public:
    virtual ~MinimizerOfGradient() = default;

    void setMaxIter(int n) noexcept { maxIter_ = n; }
    int getMaxIter() const noexcept { return maxIter_; }
    void setFtol(double v) noexcept { ftol_ = v; }
    void setXtol(double v) noexcept { xtol_ = v; }
    void setGtol(double v) noexcept { gtol_ = v; }
    // Also stops (code 4) when the largest gradient entry is below v * (1 + value); 0 (the
    // default) leaves only the absolute gtol.
    void setGtolRelative(double v) noexcept { gtolRelative_ = v; }

    // Of the current point of a running (or the last) minimisation.
    double getFunctionValue() const noexcept { return value_; }
    double getGradientMaxValue() const noexcept;
    // The smallest eigenvalue of the symmetric part of the Hessian (0 for an empty one).
    double computeMinEigenValueOfHessian() const;
    int getNumIterations() const noexcept { return iterations_; }

protected:
    int maxIter_ = 100;
    double ftol_ = 1e-12;
    double xtol_ = 1e-12;
    double gtol_ = 1e-14;
    double gtolRelative_ = 0.0;
    double value_ = 0.0;
    int iterations_ = 0;
    Tz_Linalg::SVec<double> grad_;
    Tz_Linalg::SMat<double> hessian_;
};

class MinimizerLevMar : public MinimizerOfGradient {
public:
    MinpackageResult minimize(AbstractAdditiveFunction& f, Tz_Linalg::SVec<double>& x,
                              MinimizingCallback* callback = nullptr);
};

class UnconstrainedMinimizer : public MinimizerLevMar {};

// The second generation of the framework's interface: the same minimiser (the picture
// calibration uses these names). The iteration limit set once holds for every later
// minimisation of the object.
class MinimizerLevMarV2 : public MinimizerLevMar {};
class UnconstrainedMinimizerV2 : public MinimizerLevMarV2 {};

} // namespace Tz
