/*
 * Keeps samples sorted by x and interpolates linearly between neighbours, giving no value outside
 * the sampled range. The cyclic variant stores unwrapped values, each close to its left neighbour
 * even beyond one period, so that the plain interpolation takes the shorter way round. Values go
 * through CyclicValue again on the way out. An insertion therefore has to restore the chain to its
 * right.
 */
#include "host/base/LinearInterpolatedFunction.h"

#include <algorithm>
#include <cmath>

namespace Tz {

template <class T>
std::size_t LinearInterpolatedFunctionT<T>::insert(T x, T y)
{
    auto it = std::lower_bound(samples_.begin(), samples_.end(), x,
                               [](const Sample& s, T v) { return s.first < v; });
    const auto i = static_cast<std::size_t>(it - samples_.begin());
    if (it != samples_.end() && it->first == x)
        it->second = y;
    else
        samples_.insert(it, Sample(x, y));
    return i;
}

template <class T>
bool LinearInterpolatedFunctionT<T>::addSample(T x, T y)
{
    // A NaN x would break the ordering that lower_bound relies on.
    if (!std::isfinite(x))
        return false;
    insert(x, y);
    return true;
}

template <class T>
bool LinearInterpolatedFunctionT<T>::evaluateAt(T x, T& out) const
{
    // Written as negated comparisons so that a NaN x is refused too.
    if (samples_.empty() || !(x >= samples_.front().first) || !(x <= samples_.back().first))
        return false;
    auto hi = std::lower_bound(samples_.begin(), samples_.end(), x,
                               [](const Sample& s, T v) { return s.first < v; });
    if (hi->first == x) {
        out = hi->second;
        return true;
    }
    // There is a left neighbour here: an x equal to the first sample has already returned above.
    const auto lo = hi - 1;
    const T t = (x - lo->first) / (hi->first - lo->first);
    out = lo->second + (hi->second - lo->second) * t;
    return true;
}

// The template bodies live in this source file, so other element types would not link.
template class LinearInterpolatedFunctionT<double>;

namespace {

// The representative v + k p of v that lies on the shorter arc from prev.
// Whole periods are added to v itself, so that unwrapping does not accumulate
// rounding along a chain of samples.
double unwrapNear(double v, double prev, double period)
{
    // With period 360, prev 350 and v 10, d is 20 and (350 + 20 - 10) / 360 rounds to 1, giving
    // 370.
    const double d = CyclicValue<double>(v, period).diff(CyclicValue<double>(prev, period));
    return v + period * std::round((prev + d - v) / period);
}

} // namespace

bool LinearInterpolatedFunctionCyclic::addCyclicSample(double x, const CyclicValue<double>& v)
{
    if (!v.isValid() || !(v.period == period_) || !std::isfinite(x))
        return false;
    const std::size_t i = insert(x, v.value);
    // The first sample has no left neighbour and keeps its value as given.
    if (i > 0)
        samples_[i].second = unwrapNear(v.value, samples_[i - 1].second, period_);
    // A sample placed before others moves their unwrapped values; keep each
    // on the shorter arc from its left neighbour.
    for (std::size_t j = i + 1; j < samples_.size(); ++j)
        samples_[j].second = unwrapNear(samples_[j].second, samples_[j - 1].second, period_);
    return true;
}

bool LinearInterpolatedFunctionCyclic::addSample(double x, double y)
{
    return addCyclicSample(x, CyclicValue<double>(y, period_));
}

bool LinearInterpolatedFunctionCyclic::evaluateAt(double x, double& out) const
{
    double y;
    if (!LinearInterpolatedFunctionT<double>::evaluateAt(x, y))
        return false;
    const CyclicValue<double> c(y, period_);
    if (!c.isValid())
        return false;
    out = c.value;
    return true;
}

std::vector<Kr_1_1::SVec2d<double>> LinearInterpolatedFunctionCyclic::extractValues() const
{
    std::vector<Kr_1_1::SVec2d<double>> out;
    out.reserve(samples_.size());
    for (const auto& [x, y] : samples_)
        out.emplace_back(x, CyclicValue<double>(y, period_).value);
    return out;
}

bool LinearInterpolatedFunctionCyclic::setValues(const std::vector<Kr_1_1::SVec2d<double>>& values)
{
    clear();
    bool all = true;
    // addSample stands before the && so that samples after a refused one are still added.
    for (const auto& v : values)
        all = addSample(v.x, v.y) && all;
    return all;
}

} // namespace Tz
