/*
 * Forwards setX, prepare and the add calls of a sum to its terms in the order they were added, and
 * lets a wrapped function be evaluated with some parameters held. The restricted view replaces
 * held parameters by their start values on the way in and drops their derivatives on the way out.
 * A run therefore begins with prepare, then setX at the start point, before values are added.
 */
#include "host/numerics/AdditiveFunction.h"

namespace Tz {

void SumFunction::setX(const Tz_Linalg::SVec<double>& x)
{
    for (AbstractAdditiveFunction* f : functions_)
        f->setX(x);
}

void SumFunction::prepare()
{
    for (AbstractAdditiveFunction* f : functions_)
        f->prepare();
}

void SumFunction::addValue(double& value)
{
    for (AbstractAdditiveFunction* f : functions_)
        f->addValue(value);
}

void SumFunction::addGrad(Tz_Linalg::SVec<double>& grad)
{
    for (AbstractAdditiveFunction* f : functions_)
        f->addGrad(grad);
}

void SumFunction::addHessian(Tz_Linalg::SMat<double>& hessian)
{
    for (AbstractAdditiveFunction* f : functions_)
        f->addHessian(hessian);
}

void RestrictedAdditiveFunction::setParamFixed(std::size_t index, bool fixed)
{
    if (index >= fixed_.size()) {
        // Parameters outside the vector already count as free, so only fixing one needs the vector
        // to grow.
        if (!fixed)
            return;
        fixed_.resize(index + 1, false);
    }
    fixed_[index] = fixed;
}

void RestrictedAdditiveFunction::prepare()
{
    // The start point is not known yet, so this only arms the capture for the next setX.
    capturePending_ = true;
    haveStart_ = false;
    if (function_)
        function_->prepare();
}

void RestrictedAdditiveFunction::setX(const Tz_Linalg::SVec<double>& x)
{
    if (!function_)
        return;
    if (capturePending_) {
        start_ = x;
        capturePending_ = false;
        haveStart_ = true;
    }
    // Without a captured start of the same length there is nothing to hold the parameters at, so x
    // passes unchanged.
    if (!haveStart_ || start_.size() != x.size()) {
        function_->setX(x);
        return;
    }
    scratchX_ = x;
    // With index 1 fixed and start (2, 5), x = (3, 9) reaches the function as (3, 5).
    for (std::size_t i = 0; i < x.size() && i < fixed_.size(); ++i)
        if (fixed_[i])
            scratchX_[i] = start_[i];
    function_->setX(scratchX_);
}

void RestrictedAdditiveFunction::addValue(double& value)
{
    if (function_)
        function_->addValue(value);
}

void RestrictedAdditiveFunction::addGrad(Tz_Linalg::SVec<double>& grad)
{
    if (!function_)
        return;
    // The wrapped function writes to a separate vector because grad may already hold other terms'
    // sums, from which a fixed entry could not be separated afterwards.
    scratchGrad_ = Tz_Linalg::SVec<double>(grad.size());
    function_->addGrad(scratchGrad_);
    for (std::size_t i = 0; i < grad.size(); ++i)
        if (!isParamFixed(i))
            grad[i] += scratchGrad_[i];
}

void RestrictedAdditiveFunction::addHessian(Tz_Linalg::SMat<double>& hessian)
{
    if (!function_)
        return;
    const std::size_t n = hessian.rows();
    scratchHessian_ = Tz_Linalg::SMat<double>(n);
    function_->addHessian(scratchHessian_);
    // An entry is added only if both its row and its column are free, which keeps the caller's
    // matrix symmetric if the function's is.
    for (std::size_t i = 0; i < n; ++i) {
        if (isParamFixed(i))
            continue;
        for (std::size_t j = 0; j < n; ++j)
            if (!isParamFixed(j))
                hessian(i, j) += scratchHessian_(i, j);
    }
}

} // namespace Tz
