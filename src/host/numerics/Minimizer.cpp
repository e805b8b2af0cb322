/*
 * Minimises an additive function by Newton steps whose Hessian is damped until a step lowers the
 * value. The outer loop computes derivatives at the accepted point and tests for convergence; the
 * inner loop raises the damping until a trial is accepted or none is possible. The function object
 * holds the point last given to setX, so derivatives are valid only while that point equals x.
 */
#include "host/numerics/Minimizer.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tz {

double MinimizerOfGradient::getGradientMaxValue() const noexcept
{
    // maxCoeff needs at least one entry, hence the separate answer for an empty gradient.
    return grad_.size() ? grad_.eigen().cwiseAbs().maxCoeff() : 0.0;
}

double MinimizerOfGradient::computeMinEigenValueOfHessian() const
{
    if (!hessian_.rows())
        return 0.0;
    // The solver reads only one triangle, so both halves are averaged first: rows (2, 1) and (3,
    // 2) become (2, 2) and (2, 2), with smallest eigenvalue 0.
    const Eigen::MatrixXd sym = 0.5 * (hessian_.eigen() + hessian_.eigen().transpose());
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(sym, Eigen::EigenvaluesOnly);
    return solver.info() == Eigen::Success ? solver.eigenvalues().minCoeff()
                                           : std::numeric_limits<double>::quiet_NaN();
}

namespace {

double valueAt(AbstractAdditiveFunction& f, const Tz_Linalg::SVec<double>& x)
{
    f.setX(x);
    // addValue accumulates, so the sum has to start at zero.
    double v = 0.0;
    f.addValue(v);
    return v;
}

} // namespace

MinpackageResult MinimizerLevMar::minimize(AbstractAdditiveFunction& f, Tz_Linalg::SVec<double>& x,
                                           MinimizingCallback* callback)
{
    const std::size_t n = x.size();
    iterations_ = 0;
    f.prepare();
    value_ = valueAt(f, x);
    if (!std::isfinite(value_))
        return MINPACK_NOT_FINITE;

    grad_ = Tz_Linalg::SVec<double>(n);
    hessian_ = Tz_Linalg::SMat<double>(n);
    Tz_Linalg::SVec<double> trial(n);
    Eigen::MatrixXd a(n, n);
    Eigen::LDLT<Eigen::MatrixXd> ldlt{Eigen::Index(n)};
    // Damping relative to the Hessian's diagonal (Marquardt's scaling), kept between
    // iterations so that a run that needed much damping does not start from nothing again.
    double lambda = 1e-3;
    constexpr double maxLambda = 1e16;

    for (;; ++iterations_) {
        grad_.setZero();
        hessian_.setZero();
        f.addGrad(grad_);
        f.addHessian(hessian_);
        if (!grad_.eigen().allFinite() || !hessian_.eigen().allFinite())
            return MINPACK_NOT_FINITE;
        const double gmax = getGradientMaxValue();
        // An empty x also ends here, as its largest gradient entry counts as 0.
        if (gmax == 0.0 && iterations_ == 0)
            return MINPACK_ZERO_GRADIENT;
        if (gmax <= gtol_ || gmax < gtolRelative_ * (1.0 + value_))
            return MINPACK_GTOL;
        if (callback)
            callback->notify(*this, x);
        // Tested after convergence and the callback, so a limit of 0 still evaluates the start and
        // notifies once.
        if (iterations_ >= maxIter_)
            return MINPACK_MAX_ITER;

        // The floor lets damping act on parameters with a zero diagonal entry too.
        const Eigen::VectorXd diag = hessian_.eigen().diagonal().cwiseAbs().cwiseMax(1e-12);
        for (;;) {
            // Copied afresh for each try so that damping does not add up. A diagonal entry of 4
            // with lambda 1e-3 becomes 4.004.
            a = hessian_.eigen();
            a.diagonal() += lambda * diag;
            ldlt.compute(a);
            bool stepped = false;
            // A matrix with a negative direction could send the step uphill; it counts as a
            // refusal and gets more damping.
            if (ldlt.info() == Eigen::Success && ldlt.isPositive()) {
                const Eigen::VectorXd step = -ldlt.solve(grad_.eigen());
                if (step.allFinite()) {
                    trial.eigen() = x.eigen() + step;
                    // The step vanished in rounding, and more damping would only shorten it.
                    if (trial.eigen() == x.eigen()) {
                        f.setX(x);
                        return MINPACK_NO_DECREASE;
                    }
                    const double v = valueAt(f, trial);
                    if (std::isfinite(v) && v < value_) {
                        const double decrease = value_ - v;
                        const double previous = value_;
                        x = trial;
                        value_ = v;
                        lambda = std::max(lambda * 0.1, 1e-12);
                        if (decrease <= ftol_ * previous)
                            return MINPACK_FTOL;
                        // The added xtol_ keeps the bound above zero when x is at the origin.
                        if (step.norm() <= xtol_ * (x.eigen().norm() + xtol_))
                            return MINPACK_XTOL;
                        stepped = true;
                    }
                }
            }
            if (stepped)
                break;
            lambda *= 10.0;
            if (lambda > maxLambda) {
                // f still holds the refused trial, so it is put back to x.
                f.setX(x);
                return MINPACK_NO_DECREASE;
            }
        }
    }
}

} // namespace Tz
