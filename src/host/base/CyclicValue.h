#pragma once
// A value on a circle of a given period (an angle, an encoder count).
//
// Construction reduces the value into [0, period):
//   v >= p : p * frac(v / p)
//   v <  0 : p - p * frac(-v / p)
// and a result equal to p becomes 0. A period of 0 marks the value invalid
// and leaves it unreduced. A negative or non-finite period, or a non-finite
// value, is treated the same way: it cannot be reduced meaningfully, and
// reducing infinity would otherwise give a silent 0.
#include <cmath>
#include <concepts>

namespace Tz {

template <std::floating_point T>
struct CyclicValue {
    T value{};
    T period{};
    bool invalid = true;

    constexpr CyclicValue() = default;
    CyclicValue(T v, T p) : value(v), period(p), invalid(false) { reduce(); }

    // Takes a new value on the same circle.
    void set(T v)
    {
        value = v;
        invalid = false;
        reduce();
    }

    T getValue() const { return value; }
    T getPeriod() const { return period; }
    bool isValid() const { return !invalid; }

    // The signed difference *this - b on the circle, in (-p/2, p/2].
    // 0 when the periods differ or either value is invalid.
    T diff(const CyclicValue& b) const
    {
        if (invalid || b.invalid || !(period == b.period))
            return T(0);
        const T d = CyclicValue(value - b.value, period).value;
        return d > period / T(2) ? d - period : d;
    }

    friend bool operator==(const CyclicValue& a, const CyclicValue& b)
    {
        return a.value == b.value && a.period == b.period && a.invalid == b.invalid;
    }

private:
    static T frac(T x)
    {
        T whole;
        return std::modf(x, &whole);
    }

    void reduce()
    {
        if (!(period > T(0)) || !std::isfinite(period) || !std::isfinite(value)) {
            invalid = true;
            return;
        }
        if (value >= period)
            value = period * frac(value / period);
        else if (value < T(0))
            value = period - period * frac(-value / period);
        if (value == period)
            value = T(0);
    }
};

} // namespace Tz
