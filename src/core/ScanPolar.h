#pragma once
// The polar form of scan points: (r, phi, theta) with theta the elevation and phi counted
// clockwise seen from above,
//   x = r cos(theta) cos(phi),  y = -r cos(theta) sin(phi),  z = r sin(theta),  phi in [0, 2 pi).
// The single-precision form computes in double precision, so both forms agree.
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace Tz {

template <class T>
class ScanElevationPolar3d;

namespace scanpolar {

// The rules of the polar form, in double precision:
// r rounding to 0 at 1e-5: phi = theta = 0; |z / r| within 1e-9 of 1: phi = 0, theta = +-pi/2
// with the sign of z; otherwise theta = asin(z / r) and phi from whichever of its sine and
// cosine is the better conditioned.
inline void fromCartesian(double x, double y, double z, double& r, double& phi, double& theta) noexcept
{
    constexpr double pi = std::numbers::pi;
    r = std::sqrt(x * x + y * y + z * z);
    phi = theta = 0.0;
    if (std::round(r * 100000.0) == 0.0)
        return;
    const double s = z / r;
    if (std::round((1.0 - std::fabs(s)) * 1e9) == 0.0) {
        theta = z < 0.0 ? -0.5 * pi : 0.5 * pi;
        return;
    }
    theta = std::asin(s);
    // r cos(theta) is the horizontal length; taken directly it keeps its precision near the
    // vertical axis, where cos(asin(s)) loses it.
    const double rc = std::hypot(x, y);
    const double sn = -y / rc;
    const double cs = x / rc;
    if (std::fabs(sn) > std::fabs(cs)) {
        phi = std::acos(std::fmin(1.0, std::fmax(-1.0, cs)));
        if (y > 0.0)
            phi = 2.0 * pi - phi;
    } else {
        phi = std::asin(std::fmin(1.0, std::fmax(-1.0, sn)));
        if (x < 0.0)
            phi = pi - phi;
        if (phi < 0.0)
            phi += 2.0 * pi;
    }
}

} // namespace scanpolar

// A host polar point in the scan's convention; conversions to and from the host's own
// convention (theta from +z, phi from +x towards +y) go through toPolar3d / setFromPolar3d.
template <class T>
class ScanElevationPolar3d : public Polar3d<T> {
public:
    ScanElevationPolar3d() = default;
    ScanElevationPolar3d(T r, T phi, T theta) : Polar3d<T>(r, phi, theta) {}

    Kr_1_1::Vec3d<T> toCartesian() const override
    {
        const double r = this->x, phi = this->y, theta = this->z;
        return Kr_1_1::Vec3d<T>(static_cast<T>(r * std::cos(theta) * std::cos(phi)),
                                static_cast<T>(-r * std::cos(theta) * std::sin(phi)),
                                static_cast<T>(r * std::sin(theta)));
    }

    void setFromCartesian(T px, T py, T pz) override
    {
        double r, phi, theta;
        scanpolar::fromCartesian(px, py, pz, r, phi, theta);
        this->x = static_cast<T>(r);
        this->y = static_cast<T>(phi);
        this->z = static_cast<T>(theta);
    }

    Polar3d<T> toPolar3d() const override
    {
        Polar3d<T> p;
        const Kr_1_1::Vec3d<T> c = toCartesian();
        p.setFromCartesian(c.x, c.y, c.z);
        return p;
    }

    void setFromPolar3d(const Polar3d<T>& p) override
    {
        const Kr_1_1::Vec3d<T> c = p.Polar3d<T>::toCartesian();
        setFromCartesian(c.x, c.y, c.z);
    }

    std::unique_ptr<Polar3d<T>> createEmpty() const override { return std::make_unique<ScanElevationPolar3d<T>>(); }
};

// The polar form of a Cartesian scan point.
template <class T>
ScanElevationPolar3d<T> scanPolarFromCartesian(const Kr_1_1::Vec3d<T>& p)
{
    ScanElevationPolar3d<T> out;
    out.setFromCartesian(p.x, p.y, p.z);
    return out;
}

// The Cartesian point of (r, phi, theta) in double precision.
inline Kr_1_1::Vec3d<double> scanCartesianFromPolar(double r, double phi, double theta)
{
    return Kr_1_1::Vec3d<double>(r * std::cos(theta) * std::cos(phi), -r * std::cos(theta) * std::sin(phi),
                                 r * std::sin(theta));
}

} // namespace Tz
