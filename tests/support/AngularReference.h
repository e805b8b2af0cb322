#pragma once
// An independent build of the angular model for tests: Eigen rotations with the exact library
// sine and cosine, the mirror as the reflection I - 2 n n^T. Also random parameter sets.
#include "calib/angles/Scan2DataAnglesTrafo.h"

#include "host/base/Mat4d.h"

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace kelvo::test {

using Dof = Tz::Scan2DataAnglesDataAccess::DegreesOfFreedom;
using Params = std::array<double, 16>;

inline Eigen::Affine3d rotX(double a) { return Eigen::Affine3d(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX())); }
inline Eigen::Affine3d rotY(double a) { return Eigen::Affine3d(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY())); }
inline Eigen::Affine3d rotZ(double a) { return Eigen::Affine3d(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ())); }
inline Eigen::Affine3d shift(double x, double y, double z) { return Eigen::Affine3d(Eigen::Translation3d(x, y, z)); }

// Beam frame to LCS, untilted.
inline Eigen::Affine3d referenceToLCS(const Params& p, double phi, double alpha, bool camera)
{
    constexpr double pi = std::numbers::pi;
    const double nu = pi / 4 + p[1];
    const Eigen::Vector3d n(std::cos(p[0] - alpha) * std::sin(nu), -std::cos(nu), -std::sin(p[0] - alpha) * std::sin(nu));
    Eigen::Affine3d h = Eigen::Affine3d::Identity();
    h.linear() = Eigen::Matrix3d::Identity() - 2.0 * n * n.transpose();
    const Eigen::Affine3d beam = camera ? rotX(-pi / 2) * rotY(p[5]) * rotX(p[6]) * rotZ(p[7]) * shift(-p[8], p[10], -p[9])
                                        : rotX(-pi / 2) * rotY(p[4]) * rotX(p[3]) * shift(-p[13], p[15], -p[14]);
    return rotZ(-phi) * shift(-p[11], -p[12], 0.0) * rotX(-p[2]) * h * beam;
}

inline double maxDifference(const Eigen::Affine3d& a, const Kr_1_1::Mat4d<double>& m)
{
    double d = 0.0;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            d = std::max(d, std::fabs(a.matrix()(row, col) - m(static_cast<std::size_t>(row), static_cast<std::size_t>(col))));
    return d;
}

template <class T>
double maxDifferenceFromIdentity(const Kr_1_1::Mat4d<T>& m)
{
    double d = 0.0;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t col = 0; col < 4; ++col)
            d = std::max(d, std::fabs(double(m(row, col)) - (row == col ? 1.0 : 0.0)));
    return d;
}

// Angles (parameters 0 to 7) within +-angleLimit, offsets (8 to 15) within +-offsetLimit.
inline Params randomParams(std::mt19937_64& rng, double angleLimit, double offsetLimit)
{
    std::uniform_real_distribution<double> angle(-angleLimit, angleLimit), offset(-offsetLimit, offsetLimit);
    Params p{};
    for (std::size_t i = 0; i < 16; ++i)
        p[i] = i < 8 ? angle(rng) : offset(rng);
    return p;
}

inline Tz::Scan2DataAnglesTrafo makeTrafo(const Params& p, double rpm = 0.0)
{
    Tz::Scan2DataAnglesTrafo t(rpm);
    for (Dof d : Tz::Scan2DataAnglesDataAccess::degreesOfFreedom)
        t.set(d, p[static_cast<std::size_t>(d)]);
    return t;
}

// The distance between two angles on the circle.
inline double circleDistance(double a, double b)
{
    return std::fabs(std::remainder(a - b, 2.0 * std::numbers::pi));
}

} // namespace kelvo::test
