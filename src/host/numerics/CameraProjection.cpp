#include "host/numerics/CameraProjection.h"

#include <algorithm>
#include <cmath>

namespace Tz {

CameraProjection::CameraProjection(const CPInternalParameters& internal, double tx, double ty, double tz,
                                   double phi, double theta, double alpha)
    : internal_(internal)
{
    setExternalParameters(tx, ty, tz, phi, theta, alpha);
}

void CameraProjection::setExternalParameters(double tx, double ty, double tz, double phi, double theta,
                                             double alpha) noexcept
{
    ext_[0] = tx;
    ext_[1] = ty;
    ext_[2] = tz;
    ext_[3] = phi;
    ext_[4] = theta;
    ext_[5] = alpha;
}

void CameraProjection::getExternalParameters(double& tx, double& ty, double& tz, double& phi, double& theta,
                                             double& alpha) const noexcept
{
    tx = ext_[0];
    ty = ext_[1];
    tz = ext_[2];
    phi = ext_[3];
    theta = ext_[4];
    alpha = ext_[5];
}

bool CameraProjection::project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out,
                                     double* weight) const
{
    const double cp = std::cos(ext_[3]), sp = std::sin(ext_[3]);
    const double ct = std::cos(ext_[4]), st = std::sin(ext_[4]);
    const double ca = std::cos(ext_[5]), sa = std::sin(ext_[5]);
    const double h1 = p.x * cp + p.y * sp;
    const double h2 = -p.x * sp + p.y * cp;
    const double a = h2 + ext_[1];
    const double b = -h1 * st + p.z * ct + ext_[2];
    const double depth = h1 * ct + p.z * st + ext_[0];
    const double xc = a * ca - b * sa;
    const double yc = a * sa + b * ca;
    const double u = internal_.c_u + internal_.f_u * xc / depth;
    const double v = internal_.c_v + internal_.f_v * yc / depth;
    const bool finite = std::isfinite(u) && std::isfinite(v);
    if (finite)
        out = Kr_1_1::SVec2d<double>(u, v);
    const bool ok = finite && depth > 0.0;
    if (weight)
        *weight = ok ? 1.0 : 0.0;
    return ok;
}

Kr_1_1::Mat4d<double> CameraProjection::getCameraMatrix() const noexcept
{
    const double cp = std::cos(ext_[3]), sp = std::sin(ext_[3]);
    const double ct = std::cos(ext_[4]), st = std::sin(ext_[4]);
    const double ca = std::cos(ext_[5]), sa = std::sin(ext_[5]);
    // Rows of (a, b, depth) without the offsets.
    const double ra[3] = {-sp, cp, 0.0};
    const double rb[3] = {-cp * st, -sp * st, ct};
    const double rd[3] = {cp * ct, sp * ct, st};
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    for (std::size_t j = 0; j < 3; ++j) {
        m(0, j) = ca * ra[j] - sa * rb[j];
        m(1, j) = sa * ra[j] + ca * rb[j];
        m(2, j) = rd[j];
    }
    m(0, 3) = ca * ext_[1] - sa * ext_[2];
    m(1, 3) = sa * ext_[1] + ca * ext_[2];
    m(2, 3) = ext_[0];
    return m;
}

bool CameraProjection::setCameraMatrix(const Kr_1_1::Mat4d<double>& m) noexcept
{
    for (double e : m.m)
        if (!std::isfinite(e))
            return false;
    const double theta = std::asin(std::clamp(m(2, 2), -1.0, 1.0));
    const double phi = std::atan2(m(2, 1), m(2, 0));
    const double cp = std::cos(phi), sp = std::sin(phi);
    // The first lateral axis (-sin phi, cos phi, 0) seen through the two rolled rows.
    const double ca = -sp * m(0, 0) + cp * m(0, 1);
    const double sa = -sp * m(1, 0) + cp * m(1, 1);
    const double alpha = std::atan2(sa, ca);
    const double c = std::cos(alpha), s = std::sin(alpha);
    const double o0 = m(0, 3), o1 = m(1, 3);
    setExternalParameters(m(2, 3), c * o0 + s * o1, -s * o0 + c * o1, phi, theta, alpha);
    return true;
}

} // namespace Tz
