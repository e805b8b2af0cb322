#pragma once
// Scalar functions of a parameter vector built as sums of terms, for the minimisers.
#include "host/numerics/Linalg.h"

#include <cstddef>
#include <vector>

namespace Tz {

// One term. setX sets the parameters; the add operations add the term's value, gradient and
// Hessian at them to what the caller passes in.
class AbstractAdditiveFunction {
public:
    AbstractAdditiveFunction() = default;
    AbstractAdditiveFunction(const AbstractAdditiveFunction&) = default;
    AbstractAdditiveFunction& operator=(const AbstractAdditiveFunction&) = default;
    virtual ~AbstractAdditiveFunction() = default;

    virtual void setX(const Tz_Linalg::SVec<double>& x) = 0;
    // Called before a minimisation starts; no term of the library needs it.
    virtual void prepare() {}
    virtual void addValue(double& value) = 0;
    virtual void addGrad(Tz_Linalg::SVec<double>& grad) = 0;
    virtual void addHessian(Tz_Linalg::SMat<double>& hessian) = 0;
};

// The sum of terms it does not own.
class SumFunction : public AbstractAdditiveFunction {
public:
    void addFunction(AbstractAdditiveFunction* f) { functions_.push_back(f); }
    void clearFunctions() { functions_.clear(); }
    void reserve(std::size_t n) { functions_.reserve(n); }
    std::size_t getNumFunctions() const noexcept { return functions_.size(); }
    const std::vector<AbstractAdditiveFunction*>& getFunctions() const noexcept { return functions_; }

    void setX(const Tz_Linalg::SVec<double>& x) override;
    void prepare() override;
    void addValue(double& value) override;
    void addGrad(Tz_Linalg::SVec<double>& grad) override;
    void addHessian(Tz_Linalg::SMat<double>& hessian) override;

private:
    std::vector<AbstractAdditiveFunction*> functions_;
};

// A view of a function (not owned) in which some parameters are fixed: they keep the values
// they had when the minimisation started (the first setX after prepare), and the view's
// gradient and Hessian are zero in their entries (rows and columns), so a minimiser's step
// leaves them exactly where they were. Flags are set and cleared with setParamFixed; an index
// beyond the vector is ignored.
class RestrictedAdditiveFunction : public AbstractAdditiveFunction {
public:
    explicit RestrictedAdditiveFunction(AbstractAdditiveFunction* function) : function_(function) {}

    void setParamFixed(std::size_t index, bool fixed);
    bool isParamFixed(std::size_t index) const noexcept { return index < fixed_.size() && fixed_[index]; }
    AbstractAdditiveFunction* getFunction() const noexcept { return function_; }

    void setX(const Tz_Linalg::SVec<double>& x) override;
    void prepare() override;
    void addValue(double& value) override;
    void addGrad(Tz_Linalg::SVec<double>& grad) override;
    void addHessian(Tz_Linalg::SMat<double>& hessian) override;

private:
    AbstractAdditiveFunction* function_;
    std::vector<bool> fixed_;
    // The start values, taken at the first setX after prepare.
    Tz_Linalg::SVec<double> start_;
    bool capturePending_ = false;
    bool haveStart_ = false;
    Tz_Linalg::SVec<double> scratchX_;
    Tz_Linalg::SVec<double> scratchGrad_;
    Tz_Linalg::SMat<double> scratchHessian_;
};

} // namespace Tz
