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

} // namespace Tz
