#pragma once
// The scan's polar point: a host Polar3d holding (r, phi, theta) in the scan convention (phi in
// [0, 2 pi) growing towards -y, theta the elevation; see ScanPolar.h). The host
// convention measures theta from +z and phi towards +y: (r, 2 pi - phi, pi/2 - theta).
#include "scan/Scan2DataBase.h"
#include "core/ScanPolar.h"

#include <memory>
#include <numbers>

namespace Tz {

template <class T>
class Scan2DataBase::ScanPolar3d : public Polar3d<T> {
public:
    ScanPolar3d() = default;
    // From Cartesian x, y, z.
    ScanPolar3d(T x, T y, T z) { setFromCartesian(x, y, z); }
    explicit ScanPolar3d(const Kr_1_1::Vec3d<T>& p) { setFromCartesian(p.x, p.y, p.z); }
    ScanPolar3d(const ScanPolar3d&) = default;
    ScanPolar3d& operator=(const ScanPolar3d&) = default;

    // A point with these polar values.
    static ScanPolar3d fromPolar(T r, T phi, T theta)
    {
        ScanPolar3d p;
        p.x = r;
        p.y = phi;
        p.z = theta;
        return p;
    }

    Kr_1_1::Vec3d<T> toCartesian() const override
    {
        const Kr_1_1::Vec3d<double> c = scanCartesianFromPolar(this->x, this->y, this->z);
        return {static_cast<T>(c.x), static_cast<T>(c.y), static_cast<T>(c.z)};
    }
    void setFromCartesian(T x, T y, T z) override
    {
        double r, phi, theta;
        scanpolar::fromCartesian(x, y, z, r, phi, theta);
        this->x = static_cast<T>(r);
        this->y = static_cast<T>(phi);
        this->z = static_cast<T>(theta);
    }
    Polar3d<T> toPolar3d() const override
    {
        constexpr double pi = std::numbers::pi;
        return Polar3d<T>(this->x, static_cast<T>(2.0 * pi - this->y), static_cast<T>(0.5 * pi - this->z));
    }
    void setFromPolar3d(const Polar3d<T>& p) override
    {
        constexpr double pi = std::numbers::pi;
        this->x = p.x;
        this->y = static_cast<T>(2.0 * pi - p.y);
        this->z = static_cast<T>(0.5 * pi - p.z);
    }
    std::unique_ptr<Polar3d<T>> createEmpty() const override { return std::make_unique<ScanPolar3d>(); }
};

} // namespace Tz
