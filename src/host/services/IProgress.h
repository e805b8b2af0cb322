#pragma once
// A progress sink. The value is a fraction in [0, 1]; callers working in percent divide by 100.
// Implementations are thread-safe.
#include "host/base/String.h"

class IProgress {
public:
    virtual ~IProgress() = default;

    // Sets the fraction, clamped into [0, 1]; NaN is ignored.
    virtual void setProgress(double fraction) = 0;
    // Adds delta (which may be negative) to the fraction, clamped into [0, 1]; NaN is ignored.
    virtual void advance(double delta) = 0;
    virtual double getProgress() const = 0;

    virtual void setText(const Kr_1_1::String& text) = 0;
    virtual Kr_1_1::String getText() const = 0;
};

namespace host {

// [0, 1] clamp shared by the sinks; NaN gives the fallback.
inline double clampFraction(double v, double fallback)
{
    if (v != v)
        return fallback;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace host
