#pragma once
// The polar point of raw data decoding, in the scan's convention: theta the elevation above the
// horizontal plane, phi clockwise seen from above, in [0, 2 pi):
//   x = r cos(theta) cos(phi),  y = -r cos(theta) sin(phi),  z = r sin(theta).
// The axis misalignment compensation makes its working points from a prototype of this class,
// so its results come in this convention.
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace Tz::ScanDataXYZ {

template <class T>
class ScanPolar3d : public Polar3d<T> {
public:
    ScanPolar3d() = default;
    ScanPolar3d(T r, T phi, T theta) : Polar3d<T>(r, phi, theta) {}
    ScanPolar3d(const ScanPolar3d&) = default;
    ScanPolar3d& operator=(const ScanPolar3d&) = default;
    ~ScanPolar3d() override = default;

    Kr_1_1::Vec3d<T> toCartesian() const override
    {
        const double r = this->x, phi = this->y, theta = this->z;
        return Kr_1_1::Vec3d<T>(static_cast<T>(r * std::cos(theta) * std::cos(phi)),
                                static_cast<T>(-r * std::cos(theta) * std::sin(phi)),
                                static_cast<T>(r * std::sin(theta)));
    }

    // Within 1e-5 of the origin phi = theta = 0; with cos(theta) within 1e-5 of 0, phi = 0 and
    // theta = +-pi/2 by the sign of z.
    void setFromCartesian(T px, T py, T pz) override
    {
        constexpr double pi = std::numbers::pi;
        const double x = px, y = py, z = pz;
        const double r = std::sqrt(x * x + y * y + z * z);
        this->x = static_cast<T>(r);
        if (std::round(r * 100000.0) == 0.0) {
            this->y = this->z = T(0);
            return;
        }
        // Rounding can push |z / r| just past 1.
        const double theta = std::asin(clampUnit(z / r));
        const double c = std::cos(theta);
        if (std::round(c * 100000.0) == 0.0) {
            this->y = T(0);
            this->z = static_cast<T>(z < 0.0 ? -0.5 * pi : 0.5 * pi);
            return;
        }
        const double s = -y / (r * c);
        const double k = x / (r * c);
        double phi;
        if (std::fabs(s) > std::fabs(k)) {
            phi = std::acos(clampUnit(k));
            if (y > 0.0)
                phi = 2.0 * pi - phi;
        } else {
            phi = std::asin(clampUnit(s));
            if (x < 0.0)
                phi = pi - phi;
            if (phi < 0.0)
                phi += 2.0 * pi;
        }
        this->y = static_cast<T>(phi);
        this->z = static_cast<T>(theta);
    }

    // The same direction in the host's convention (theta from +z, phi from +x towards +y).
    Polar3d<T> toHostPolar() const
    {
        constexpr double pi = std::numbers::pi;
        const double phi = this->y, theta = this->z;
        const double e = std::cos(theta) * std::cos(phi);
        const double f = -std::cos(theta) * std::sin(phi);
        const double g = std::sin(theta);
        const double l = std::sqrt(e * e + f * f + g * g);
        double hostPhi = 0.0, hostTheta = 0.0;
        if (std::round(l * 100000.0) != 0.0) {
            hostTheta = std::acos(clampUnit(g / l));
            const double s = std::sin(hostTheta);
            if (std::round(s * 100000.0) == 0.0) {
                hostPhi = 0.0;
                hostTheta = g > 0.0 ? 0.0 : pi;
            } else {
                const double sn = f / (l * s);
                const double cs = e / (l * s);
                if (std::fabs(sn) > std::fabs(cs)) {
                    hostPhi = std::acos(clampUnit(cs));
                    if (f < 0.0)
                        hostPhi = 2.0 * pi - hostPhi;
                } else {
                    hostPhi = std::asin(clampUnit(sn));
                    if (e < 0.0)
                        hostPhi = pi - hostPhi;
                    if (hostPhi < 0.0)
                        hostPhi += 2.0 * pi;
                }
            }
        }
        return Polar3d<T>(this->x, static_cast<T>(hostPhi), static_cast<T>(hostTheta));
    }

    // Takes the direction of a host polar point and its distance.
    void setFromHostPolar(const Polar3d<T>& p)
    {
        const double phi = p.y, theta = p.z;
        setFromCartesian(static_cast<T>(std::cos(phi) * std::sin(theta)), static_cast<T>(std::sin(phi) * std::sin(theta)),
                         static_cast<T>(std::cos(theta)));
        this->x = p.x;
    }

    // The host's conversion slots.
    Polar3d<T> toPolar3d() const override { return toHostPolar(); }
    void setFromPolar3d(const Polar3d<T>& p) override { setFromHostPolar(p); }

    std::unique_ptr<Polar3d<T>> createEmpty() const override { return std::make_unique<ScanPolar3d<T>>(); }

private:
    static double clampUnit(double v) noexcept { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }
};

} // namespace Tz::ScanDataXYZ
