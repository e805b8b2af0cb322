#pragma once
// The least-squares term of one point pair of the picture calibration: a scan point in the
// camera's reference frame of its picture and the image-plane point where the picture shows
// it, under the 18-parameter model of the built-in camera.
//
// Parameters: 0-2 translation, 3-5 rotations about x, y, z (R = Rz(p5) Ry(p4) Rx(p3)),
// 6-7 chip scale, 8-9 image-plane offset, 10-12 distortion k1-k3, 13-15 stored alongside but
// not read, 16-17 tangents of the image-plane tilt. For a point (X, Y, Z):
//   (xc, yc, zc) = R (X, Y, Z) + (p0, p1, p2);  a = xc / zc,  b = yc / zc,  w = a^2 + b^2
//   f = 1 + e atan(p10 w + p11 w^2 + p12 w^3) 2 0.5 / 3.1415     (distortionAtan)
//   u = sqrt(1 + (ex p16)^2) f a / (1 + ex p16 f a),  v likewise with ey, p17 and b
//   rx = (u - p8) / p6 - m0,  ry = (v - p9) / p7 - m1;  the value is rx^2 + ry^2.
// e, ex, ey are the enables (1 or 0). The gradient and the full Hessian (with the residual-
// weighted second derivatives) are exact; entries 13-15, those from 18 on, and the entries
// between {6, 8, 16} and {7, 9, 17} are never written.
//
// A zc of 0 or a chip scale of 0 makes the value non-finite; the minimiser stops on it.
#include "core/GeometryHelpers.h"

#include "host/numerics/AdditiveFunction.h"

#include <array>

namespace Tz {

class PictureFit;

class PictureCalibrationFunctionV2 : public AbstractAdditiveFunction {
public:
    static constexpr std::size_t NUM_PARAMS = 18;

    PictureCalibrationFunctionV2();

    // Copies the first 18 values; x may be longer.
    void setX(const Tz_Linalg::SVec<double>& x) override;
    void addValue(double& value) override;
    void addGrad(Tz_Linalg::SVec<double>& grad) override;
    void addHessian(Tz_Linalg::SMat<double>& hessian) override;

    void setPicturePoint(double x, double y) noexcept { measuredPoint = {x, y}; }
    void enableTilt(bool on) noexcept { tiltEnableX = tiltEnableY = on ? 1.0 : 0.0; }
    void enableDistortion(bool on) noexcept { distortionEnable = on ? 1.0 : 0.0; }
    void setCameraPoint(double x, double y, double z) noexcept { cameraPoint = {x, y, z}; }

    // The two residuals at the current parameters.
    std::array<double, 2> residuals() const noexcept;

    std::array<double, 2> measuredPoint{0.0, 0.0};
    double tiltEnableX = 0.0;
    double tiltEnableY = 0.0;
    double distortionEnable = 0.0;
    std::array<double, NUM_PARAMS> params{};
    std::array<double, 3> cameraPoint{0.0, 0.0, 0.0};
    // Bookkeeping of the calibration run; the model does not read them.
    PictureFit* pictureFit = nullptr;
    int pairIndex = 0;
    int globalIndex = 0;
    std::array<double, 2> pixelPoint{0.0, 0.0};

    // One residual with its gradient and the upper triangle of its Hessian over the residual's
    // 12 parameters (pose, k1-k3, tilt, chip scale, offset).
    struct Derivatives {
        double r = 0.0;
        double g[12];
        double h[12][12];
    };

private:
    // A gradient keeps its derivatives; a Hessian at the same inputs reuses them (the
    // minimisers ask for both at every accepted point).
    bool cacheMatches() const noexcept;
    void fillCache();
    struct Cache {
        bool valid = false;
        std::array<double, NUM_PARAMS> params;
        std::array<double, 3> cameraPoint;
        std::array<double, 2> measuredPoint;
        double enables[3];
        Derivatives x, y;
    };
    Cache cache_;
};

} // namespace Tz
