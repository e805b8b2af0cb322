/*
 * Fits a sphere in two stages: a linear least-squares solve gives the starting centre and radius,
 * then up to 50 Gauss-Newton steps shrink the distances between the points and the surface. Every
 * early return hands back the default result with ok false; centre, radius and RMS are filled only
 * at the end.
 */
#include "host/numerics/SphereFitting.h"

#include <Eigen/Dense>

#include <cmath>

namespace host {

SphereFitResult fitSphere(const std::vector<Kr_1_1::Vec3d<double>>& points)
{
    SphereFitResult r;
    const Eigen::Index n = static_cast<Eigen::Index>(points.size());
    if (n < 4)
        return r;
    // |p|^2 = 2 c . p + (r^2 - |c|^2), linear in (c, k).
    Eigen::MatrixXd a(n, 4);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto& p = points[static_cast<size_t>(i)];
        a.row(i) << 2.0 * p.x, 2.0 * p.y, 2.0 * p.z, 1.0;
        b(i) = p.x * p.x + p.y * p.y + p.z * p.z;
    }
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
    // Coplanar points make the four columns dependent, so they do not determine a sphere.
    if (qr.rank() < 4)
        return r;
    const Eigen::Vector4d x = qr.solve(b);
    Eigen::Vector3d c = x.head<3>();
    // x(3) is r^2 - |c|^2: for centre (3, 0, 0) and radius 5 it is 16, and 16 + 9 gives 25.
    double radius2 = x(3) + c.squaredNorm();
    if (!(radius2 > 0.0))
        return r;
    double radius = std::sqrt(radius2);
    for (int iteration = 0; iteration < 50; ++iteration) {
        Eigen::MatrixXd j(n, 4);
        Eigen::VectorXd f(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            const auto& p = points[static_cast<size_t>(i)];
            const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - c;
            const double len = d.norm();
            // A point on the current centre has no direction, and the Jacobian row divides by len.
            if (!(len > 0.0))
                return r;
            f(i) = len - radius;
            j.row(i) << -d.transpose() / len, -1.0;
        }
        const Eigen::Vector4d step = j.colPivHouseholderQr().solve(-f);
        c += step.head<3>();
        radius += step(3);
        if (step.norm() < 1e-13)
            break;
    }
    double sum = 0.0;
    for (const auto& p : points) {
        const double e = (Eigen::Vector3d(p.x, p.y, p.z) - c).norm() - radius;
        sum += e * e;
    }
    r.ok = std::isfinite(radius) && radius > 0.0;
    r.centre = Kr_1_1::Vec3d<double>(c.x(), c.y(), c.z());
    r.radius = radius;
    r.rms = std::sqrt(sum / static_cast<double>(n));
    return r;
}

} // namespace host
