/*
 * Projects scanner points into a picture and converts a camera pose between six parameters, a
 * rigid 4x4 matrix and static shifts. The six values in ext_ are the only stored pose; matrices
 * are built from them on demand and reduced to them again by setCameraMatrix. Projection and
 * getCameraMatrix each spell out the same chain of turns, so a change to one must be made in the
 * other and in the inverse. The static shift methods work through the matrix form, using Eigen for
 * the rotations.
 */
#include "host/numerics/CameraProjection.h"

#include <Eigen/Geometry>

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
    // With all six parameters 0 and default internals, p = (2, 0.5, 1) gives a = 0.5, b = 1 and
    // depth = 2, hence u = 0.5 + 0.5 / 2 = 0.75 and v = 0.5 + 1 / 2 = 1.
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
    // A depth of 0 makes the divisions infinite or NaN; out then keeps its old value.
    const bool finite = std::isfinite(u) && std::isfinite(v);
    if (finite)
        out = Kr_1_1::SVec2d<double>(u, v);
    // A point behind the camera also divides to a finite position, so the sign of depth has to be
    // tested separately.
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
    // The lateral offsets are added before the roll in the projection, so here they are rolled
    // too; tx lies along the viewing axis and is not affected.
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
    // The third row is (cos phi cos theta, sin phi cos theta, sin theta). Rounding can push its
    // last entry just past 1, where asin would return NaN, hence the clamp. Since asin keeps cos
    // theta from being negative, atan2 finds phi in the right quadrant.
    const double theta = std::asin(std::clamp(m(2, 2), -1.0, 1.0));
    const double phi = std::atan2(m(2, 1), m(2, 0));
    const double cp = std::cos(phi), sp = std::sin(phi);
    // The first lateral axis (-sin phi, cos phi, 0) seen through the two rolled rows.
    const double ca = -sp * m(0, 0) + cp * m(0, 1);
    const double sa = -sp * m(1, 0) + cp * m(1, 1);
    // At theta = ±pi/2, phi and alpha turn about the same axis and cannot be told apart. Measuring
    // alpha against the phi just chosen still gives a pair that reproduces the rotation.
    const double alpha = std::atan2(sa, ca);
    const double c = std::cos(alpha), s = std::sin(alpha);
    const double o0 = m(0, 3), o1 = m(1, 3);
    // Undoes the roll of the offsets: for alpha = 90 degrees, ty = 1 and tz = 2 the matrix holds
    // (-2, 1), and these sums return 1 and 2.
    setExternalParameters(m(2, 3), c * o0 + s * o1, -s * o0 + c * o1, phi, theta, alpha);
    return true;
}

namespace {

Eigen::Matrix3d rotationOf(const Kr_1_1::Mat4d<double>& m)
{
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = m(std::size_t(i), std::size_t(j));
    return r;
}

Eigen::Matrix3d rz(double phi) { return Eigen::AngleAxisd(phi, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// The turned-back rotation Q and centre C' of a pose.
void turnedBack(const CameraProjection& p, Eigen::Matrix3d& q, Eigen::Vector3d& centre)
{
    double tx, ty, tz, phi, theta, alpha;
    p.getExternalParameters(tx, ty, tz, phi, theta, alpha);
    const Kr_1_1::Mat4d<double> m = p.getCameraMatrix();
    const Eigen::Matrix3d r = rotationOf(m);
    const Eigen::Vector3d t(m(0, 3), m(1, 3), m(2, 3));
    // The pose rotation ends in Rz(-phi), so multiplying by Rz(phi) on the right cancels it.
    q = r * rz(phi);
    // The camera centre is the point that the matrix maps to the origin: r C + t = 0 gives C =
    // -r^T t, as the inverse of a rotation is its transpose.
    centre = rz(-phi) * (-(r.transpose() * t));
}

} // namespace

void CameraProjection::calculateStaticShifts(const CameraProjection& other, Kr_1_1::Vec3d<double>& rotShift,
                                             Kr_1_1::Vec3d<double>& statShift) const
{
    Eigen::Matrix3d qa, qb;
    Eigen::Vector3d ca, cb;
    turnedBack(*this, qa, ca);
    turnedBack(other, qb, cb);
    const Eigen::AngleAxisd rel(Eigen::Matrix3d(qb * qa.transpose()));
    // Equal rotations give angle 0, so the product is the zero vector whatever axis Eigen reports.
    const Eigen::Vector3d v = rel.angle() * rel.axis();
    rotShift = Kr_1_1::Vec3d<double>(v.x(), v.y(), v.z());
    const Eigen::Vector3d c = 0.5 * (ca + cb);
    statShift = Kr_1_1::Vec3d<double>(c.x(), c.y(), c.z());
}

void CameraProjection::setParamsStaticShifts(const Kr_1_1::Vec3d<double>& rotShift,
                                             const Kr_1_1::Vec3d<double>& statShift, double phi, double theta,
                                             double alpha)
{
    // Phi and the offsets are 0 here, so the matrix's rotation part is Q(theta, alpha) alone.
    const CameraProjection level(internal_, 0.0, 0.0, 0.0, 0.0, theta, alpha);
    const Eigen::Matrix3d q0 = rotationOf(level.getCameraMatrix());
    const Eigen::Vector3d v(rotShift.x, rotShift.y, rotShift.z);
    const double angle = v.norm();
    // A zero vector has no direction, and dividing by its norm would fill the rotation with NaN.
    const Eigen::Matrix3d turn =
        angle > 0.0 ? Eigen::AngleAxisd(angle, v / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
    const Eigen::Matrix3d r = turn * q0 * rz(-phi);
    // Turns the centre forward by phi, the opposite of turnedBack; the translation then follows
    // from r C + t = 0.
    const Eigen::Vector3d centre = rz(phi) * Eigen::Vector3d(statShift.x, statShift.y, statShift.z);
    const Eigen::Vector3d t = -(r * centre);
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j)
            m(i, j) = r(Eigen::Index(i), Eigen::Index(j));
        m(i, 3) = t(Eigen::Index(i));
    }
    // A nonzero rotShift generally alters all three angles, so they are read back from the
    // finished matrix and can differ from the arguments.
    setCameraMatrix(m);
}

} // namespace Tz
