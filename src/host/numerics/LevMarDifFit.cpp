#include "host/numerics/LevMarDifFit.h"

#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>

#include <cmath>

namespace Tz {

namespace {

// Forwards Eigen's evaluations to computeResiduals. Once the callback asks to
// stop, or gives a non-finite residual, no further evaluation reaches it:
// NumericalDiff ignores return values, so the stop is remembered here and
// reported by lmdif afterwards.
struct ResidualFunctor : Eigen::DenseFunctor<double> {
    using Call = int (*)(void*, int, const double*, int, double*);

    ResidualFunctor(int n, int m, void* owner, Call call)
        : Eigen::DenseFunctor<double>(n, m), owner(owner), call(call)
    {
    }

    int operator()(const InputType& x, ValueType& f) const
    {
        f.setZero(m_values);
        if (*stop != 0)
            return -1;
        ++*evaluations;
        const int rc = call(owner, m_inputs, x.data(), m_values, f.data());
        if (rc < 0) {
            *stop = rc;
            return -1;
        }
        if (!f.allFinite()) {
            *stop = LevMarDifFit::NonFiniteResiduals;
            return -1;
        }
        return 0;
    }

    void* owner;
    Call call;
    // Shared by the copy NumericalDiff makes of this functor.
    int* stop = nullptr;
    int* evaluations = nullptr;
};

} // namespace

// The access to the protected callback, for the functor.
struct LevMarDifFitAccess {
    static int call(void* self, int n, const double* x, int m, double* f)
    {
        return static_cast<LevMarDifFit*>(self)->computeResiduals(n, x, m, f);
    }
};

int LevMarDifFit::lmdif(int m, std::vector<double> start, std::vector<double>& residuals)
{
    residuals.clear();
    solution_ = start;
    evaluations_ = 0;
    const int n = static_cast<int>(start.size());
    if (n <= 0 || m < n || maxfev_ <= 0 || !(factor_ > 0.0) || !(ftol_ >= 0.0) || !(xtol_ >= 0.0) ||
        !(gtol_ >= 0.0))
        return Eigen::LevenbergMarquardtSpace::ImproperInputParameters;

    int stop = 0;
    ResidualFunctor functor(n, m, this, &LevMarDifFitAccess::call);
    functor.stop = &stop;
    functor.evaluations = &evaluations_;
    Eigen::NumericalDiff<ResidualFunctor> diff(functor, epsfcn_);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<ResidualFunctor>> lm(diff);
    lm.setMaxfev(maxfev_);
    lm.setFactor(factor_);
    lm.setFtol(ftol_);
    lm.setXtol(xtol_);
    lm.setGtol(gtol_);
    lm.setEpsilon(epsfcn_);

    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(start.data(), n);
    const int info = lm.minimize(x);

    solution_.assign(x.data(), x.data() + n);
    const Eigen::VectorXd& f = lm.fvec();
    residuals.assign(f.data(), f.data() + f.size());
    return stop != 0 ? stop : info;
}

} // namespace Tz
