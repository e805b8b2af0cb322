#pragma once
// Piecewise-linear functions over sorted samples.
#include "host/base/CyclicValue.h"
#include "host/base/Vec.h"

#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace Tz {

// Samples (x, y) kept sorted by x; adding at an existing x replaces that
// sample. Evaluation interpolates linearly and fails outside [first x, last x]
// and when there are no samples, so callers never get an extrapolated value.
template <class T>
class LinearInterpolatedFunctionT {
public:
    using Sample = std::pair<T, T>;

    LinearInterpolatedFunctionT() = default;
    LinearInterpolatedFunctionT(const LinearInterpolatedFunctionT&) = default;
    LinearInterpolatedFunctionT& operator=(const LinearInterpolatedFunctionT&) = default;
    virtual ~LinearInterpolatedFunctionT() = default;

    // False (and nothing stored) for a NaN or infinite position.
    virtual bool addSample(T x, T y);
    virtual bool evaluateAt(T x, T& out) const;

    std::size_t getNumSamples() const { return samples_.size(); }
    bool empty() const { return samples_.empty(); }
    const std::vector<Sample>& getSamples() const { return samples_; }
    void clear() { samples_.clear(); }

protected:
    // Index at which x is stored, after inserting or replacing it.
    std::size_t insert(T x, T y);

    std::vector<Sample> samples_;
};

extern template class LinearInterpolatedFunctionT<double>;

// A function whose values lie on a circle of one period (2 pi by default).
// Each value is unwrapped against its left neighbour by the signed cyclic
// difference, so interpolation always takes the shorter arc; results are
// reduced into [0, period).
class LinearInterpolatedFunctionCyclic : public LinearInterpolatedFunctionT<double> {
public:
    explicit LinearInterpolatedFunctionCyclic(double period = 2.0 * std::numbers::pi) : period_(period) {}

    double getPeriod() const { return period_; }

    // False for an invalid value, one of another period, or a bad position.
    bool addCyclicSample(double x, const CyclicValue<double>& v);
    // y is taken as a value of this function's period.
    bool addSample(double x, double y) override;
    bool evaluateAt(double x, double& out) const override;

    // (position, value reduced into [0, period)) in position order.
    std::vector<Kr_1_1::SVec2d<double>> extractValues() const;
    // Replaces the samples by the given ones; false when any was refused.
    bool setValues(const std::vector<Kr_1_1::SVec2d<double>>& values);

private:
    double period_;
};

} // namespace Tz
