#pragma once
// The host's polar point: a Vec3d holding (r, phi, theta) in x, y, z.
// phi is the horizontal angle from +x towards +y, theta is measured from +z.
// Scan-specific conventions derive from it and override the conversions.
#include "host/base/Vec.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace Tz {

template <class T>
class Polar3d : public Kr_1_1::Vec3d<T> {
public:
    using Base = Kr_1_1::Vec3d<T>;

    Polar3d() = default;
    Polar3d(T r, T phi, T theta) : Base(r, phi, theta) {}
    Polar3d(const Polar3d&) = default;
    Polar3d& operator=(const Polar3d&) = default;
    virtual ~Polar3d() = default;

    T r() const { return this->x; }
    T phi() const { return this->y; }
    T theta() const { return this->z; }

    // (r cos phi sin theta, r sin phi sin theta, r cos theta).
    virtual Kr_1_1::Vec3d<T> toCartesian() const
    {
        const double r = this->x, phi = this->y, theta = this->z;
        return Kr_1_1::Vec3d<T>(static_cast<T>(r * std::cos(phi) * std::sin(theta)),
                                static_cast<T>(r * std::sin(phi) * std::sin(theta)),
                                static_cast<T>(r * std::cos(theta)));
    }

    // The inverse of toCartesian with phi in [0, 2 pi). A point within 1e-5 of
    // the origin gives phi = theta = 0; a point within 1e-5 (in sin theta) of
    // the z axis gives phi = 0 and theta = 0 or pi.
    virtual void setFromCartesian(T px, T py, T pz)
    {
        constexpr double pi = std::numbers::pi;
        const double x = px, y = py, z = pz;
        const double r = std::sqrt(x * x + y * y + z * z);
        this->x = static_cast<T>(r);
        if (std::round(r * 100000.0) == 0.0) {
            this->y = this->z = T(0);
            return;
        }
        // Rounding can push |z / r| just past 1; acos would give NaN.
        double theta = std::acos(std::fmin(1.0, std::fmax(-1.0, z / r)));
        const double s = std::sin(theta);
        double phi;
        if (std::round(s * 100000.0) == 0.0) {
            phi = 0.0;
            theta = z <= 0.0 ? pi : 0.0;
        } else {
            const double k = x / (r * s);
            const double n = y / (r * s);
            if (std::fabs(n) > std::fabs(k)) {
                phi = std::acos(k);
                if (y < 0.0)
                    phi = 2.0 * pi - phi;
            } else {
                phi = std::asin(n);
                if (x < 0.0)
                    phi = pi - phi;
                if (phi < 0.0)
                    phi += 2.0 * pi;
            }
        }
        this->y = static_cast<T>(phi);
        this->z = static_cast<T>(theta);
    }

    // This point in the host convention; the base class is that convention.
    virtual Polar3d<T> toPolar3d() const { return Polar3d<T>(this->x, this->y, this->z); }
    // Takes a point given in the host convention.
    virtual void setFromPolar3d(const Polar3d<T>& p)
    {
        this->x = p.x;
        this->y = p.y;
        this->z = p.z;
    }

    // True when v is not parallel to the z axis within eps: ||v . (0,0,1)| - 1| >= eps.
    virtual bool isOffAxis(const Kr_1_1::Vec3d<T>& v, double eps) const
    {
        return std::fabs(std::fabs(static_cast<double>(v.z)) - 1.0) >= eps;
    }

    // A new point of the same class; its values are zero.
    virtual std::unique_ptr<Polar3d<T>> createEmpty() const { return std::make_unique<Polar3d<T>>(); }
};

} // namespace Tz
