#pragma once
// The pinhole projection of a camera posed against the scanner: six external parameters
// (tx, ty, tz, phi, theta, alpha) and four internal ones.
//
// For a scanner point P = (X, Y, Z):
//   h1 = X cos phi + Y sin phi               h2 = -X sin phi + Y cos phi
//   a = h2 + ty    b = -h1 sin theta + Z cos theta + tz    depth = h1 cos theta + Z sin theta + tx
//   x_c = a cos alpha - b sin alpha          y_c = a sin alpha + b cos alpha
//   u = c_u + f_u x_c / depth                v = c_v + f_v y_c / depth
// phi turns the viewing axis about the scanner's z axis, theta raises it, alpha rolls about it.
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"

namespace Tz {

// c_u, c_v: the principal point; f_u, f_v: the scales. The default looks at the middle of a
// picture in normalised coordinates (0 to 1) with unit scales.
struct CPInternalParameters {
    double c_u = 0.5;
    double c_v = 0.5;
    double f_u = 1.0;
    double f_v = 1.0;

    constexpr CPInternalParameters() = default;
    constexpr CPInternalParameters(double cu, double cv, double fu, double fv) : c_u(cu), c_v(cv), f_u(fu), f_v(fv) {}
    friend constexpr bool operator==(const CPInternalParameters&, const CPInternalParameters&) = default;
};

class CameraProjectionInterface {
public:
    virtual ~CameraProjectionInterface() = default;
    // The picture point of a scanner point; weight (may be null) 1 for a point in front of the
    // camera, else 0. The point is written whenever it is finite; false for a point that is
    // not in front of the camera or does not project to a finite point.
    virtual bool project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out,
                               double* weight = nullptr) const = 0;
};

class CameraProjection : public CameraProjectionInterface {
public:
    CameraProjection() = default;
    CameraProjection(const CPInternalParameters& internal, double tx, double ty, double tz, double phi,
                     double theta, double alpha);

    void setInternalParameters(const CPInternalParameters& p) noexcept { internal_ = p; }
    const CPInternalParameters& getInternalParameters() const noexcept { return internal_; }
    void setExternalParameters(double tx, double ty, double tz, double phi, double theta, double alpha) noexcept;
    void getExternalParameters(double& tx, double& ty, double& tz, double& phi, double& theta,
                               double& alpha) const noexcept;

    bool project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out,
                       double* weight = nullptr) const override;

    // The camera matrix: scanner point (X, Y, Z, 1) to (x_c, y_c, depth, 1), a rigid transform.
    Kr_1_1::Mat4d<double> getCameraMatrix() const noexcept;
    // The external parameters of a rigid camera matrix: theta in [-pi/2, pi/2], phi and alpha
    // in (-pi, pi]. False (nothing changed) when the matrix holds a value that is not finite.
    bool setCameraMatrix(const Kr_1_1::Mat4d<double>& m) noexcept;

    // Static shifts: the camera against the scanner head once each pose's azimuth is undone.
    // The pose rotation is Q(theta, alpha) Rz(-phi), so turning a pose back by its phi leaves
    // Q, and its camera centre C becomes Rz(-phi) C. rotShift is the rotation vector of
    // Q_other Q_this^T, statShift the mean of the two turned-back centres. For two pictures of
    // one rigid mount rotShift is 0 and statShift is the mount's camera centre.
    void calculateStaticShifts(const CameraProjection& other, Kr_1_1::Vec3d<double>& rotShift,
                               Kr_1_1::Vec3d<double>& statShift) const;
    // The inverse: the pose whose rotation is exp(rotShift) Q(theta, alpha) Rz(-phi) and whose
    // turned-back centre is statShift. The internal parameters stay.
    void setParamsStaticShifts(const Kr_1_1::Vec3d<double>& rotShift, const Kr_1_1::Vec3d<double>& statShift,
                               double phi, double theta, double alpha);

private:
    CPInternalParameters internal_;
    double ext_[6] = {0, 0, 0, 0, 0, 0};
};

} // namespace Tz
