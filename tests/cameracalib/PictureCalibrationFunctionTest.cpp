/*
 * Checks the value, gradient and Hessian of a camera calibration term against a second evaluation
 * by nested automatic differentiation, and its residuals against OpenCV's projectPoints.
 * randomTerm makes a term whose parameters stay away from divisions by zero, reference seeds those
 * parameters and runs modelResiduals on them, and the tests compare the results. Further tests
 * cover which entries are written, switched-off distortion and tilt, and a minimiser started at a
 * point of zero depth. The random engines have fixed seeds, so a failing index can be reproduced.
 */
#include "cameracalib/PictureCalibrationFunctionV2.h"

#include "host/numerics/Minimizer.h"

#include <opencv2/calib3d.hpp>
#include <unsupported/Eigen/AutoDiff>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Tz;

namespace {

// Both differentiation layers carry one direction for each parameter index 0 to 17, including 13
// to 15, which modelResiduals does not read.
constexpr int N = 18;
using Inner = Eigen::AutoDiffScalar<Eigen::Matrix<double, N, 1>>;
using Outer = Eigen::AutoDiffScalar<Eigen::Matrix<Inner, N, 1>>;

Inner atanT(const Inner& x)
{
    const double v = x.value();
    // The chain rule with the derivative of atan, 1 / (1 + v * v). eval() makes a plain vector of
    // the expression before it is stored.
    return Inner(std::atan(v), (x.derivatives() / (1.0 + v * v)).eval());
}
Outer atanT(const Outer& x)
{
    const Inner v = x.value();
    // The factor is an Inner, not a double, so it carries first derivatives of its own; without
    // them the Hessian would lack the second derivative of the arctangent.
    const Inner factor = 1.0 / (1.0 + v * v);
    Eigen::Matrix<Inner, N, 1> d;
    for (int i = 0; i < N; ++i)
        d[i] = x.derivatives()[i] * factor;
    return Outer(atanT(v), d);
}

// The residuals written straight from the model's definition.
template <class T>
void modelResiduals(const T* p, const PictureCalibrationFunctionV2& f, T& rx, T& ry)
{
    using std::cos;
    using std::sin;
    using std::sqrt;
    const double X = f.cameraPoint[0], Y = f.cameraPoint[1], Z = f.cameraPoint[2];
    // The nine coefficients below are Rz(p[5]) * Ry(p[4]) * Rx(p[3]), so the rotation about X acts
    // first. The OpenCV test multiplies its matrices in the same order.
    const T sa = sin(p[3]), ca = cos(p[3]), sb = sin(p[4]), cb = cos(p[4]), sg = sin(p[5]), cg = cos(p[5]);
    const T xc = cb * cg * X + (sa * sb * cg - ca * sg) * Y + (ca * sb * cg + sa * sg) * Z + p[0];
    const T yc = cb * sg * X + (sa * sb * sg + ca * cg) * Y + (ca * sb * sg - sa * cg) * Z + p[1];
    const T zc = -sb * X + sa * cb * Y + ca * cb * Z + p[2];
    const T a = xc / zc, b = yc / zc;
    const T w = (xc * xc + yc * yc) / (zc * zc);
    const T s = p[10] * w + p[11] * w * w + p[12] * w * w * w;
    // The arctangent keeps the factor between about 0.5 and 1.5 however large s grows. The divisor
    // has to have the same digits as in the tested function: a longer pi would shift the
    // arctangent term by about 3e-5 of its size, far beyond the tolerances.
    const T fd = 1.0 + f.distortionEnable * atanT(s) * 2.0 * 0.5 / 3.1415;
    const T tx = f.tiltEnableX * p[16], ty = f.tiltEnableY * p[17];
    // The tilt acts on the distorted coordinate fd * a, not on a. With tx = 0 the root and the
    // denominator are both 1 and u is just fd * a.
    const T u = sqrt(1.0 + tx * tx) * fd * a / (1.0 + tx * fd * a);
    const T v = sqrt(1.0 + ty * ty) * fd * b / (1.0 + ty * fd * b);
    rx = (u - p[8]) / p[6] - f.measuredPoint[0];
    ry = (v - p[9]) / p[7] - f.measuredPoint[1];
}

struct Reference {
    double value;
    Eigen::Matrix<double, N, 1> grad;
    Eigen::Matrix<double, N, N> hessian;
};

// Evaluates rx * rx + ry * ry once and reads all derivatives from that single result: the inner
// layer gives the gradient, the outer layer's derivatives give the Hessian.
Reference reference(const PictureCalibrationFunctionV2& f)
{
    Outer p[N];
    for (int i = 0; i < N; ++i) {
        Inner inner(f.params[std::size_t(i)], N, i);
        Eigen::Matrix<Inner, N, 1> d;
        // The outer derivative of parameter i is the constant 1 in direction i and 0 elsewhere.
        // Its own inner derivatives are zero because a parameter has no second derivative by
        // itself.
        for (int j = 0; j < N; ++j)
            d[j] = Inner(i == j ? 1.0 : 0.0, Eigen::Matrix<double, N, 1>::Zero());
        p[i] = Outer(inner, d);
    }
    Outer rx, ry;
    modelResiduals(p, f, rx, ry);
    const Outer v = rx * rx + ry * ry;
    Reference r;
    r.value = v.value().value();
    r.grad = v.value().derivatives();
    // Outer derivative i is the first derivative by parameter i, held as an Inner; differentiating
    // it once more by all parameters gives row i.
    for (int i = 0; i < N; ++i)
        r.hessian.row(i) = v.derivatives()[i].derivatives().transpose();
    return r;
}

PictureCalibrationFunctionV2 randomTerm(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    PictureCalibrationFunctionV2 f;
    f.enableTilt(true);
    f.enableDistortion(true);
    f.setCameraPoint(0.8 * u(rng), 0.8 * u(rng), 3.0 + u(rng));
    f.setPicturePoint(0.3 * u(rng), 0.3 * u(rng));
    auto& p = f.params;
    for (int i = 0; i < 3; ++i)
        p[std::size_t(i)] = 0.1 * u(rng);
    for (int i = 3; i < 6; ++i)
        p[std::size_t(i)] = 0.2 * u(rng);
    p[6] = 1.0 + 0.2 * u(rng);
    p[7] = 1.0 + 0.2 * u(rng);
    p[8] = 0.05 * u(rng);
    p[9] = 0.05 * u(rng);
    p[10] = 0.5 * u(rng);
    p[11] = 0.5 * u(rng);
    p[12] = 0.5 * u(rng);
    p[16] = 0.1 * u(rng);
    p[17] = 0.1 * u(rng);
    return f;
}

Tz_Linalg::SVec<double> paramsOf(const PictureCalibrationFunctionV2& f, std::size_t n = N)
{
    Tz_Linalg::SVec<double> x(n);
    for (std::size_t i = 0; i < N && i < n; ++i)
        x[i] = f.params[i];
    return x;
}

// Indices 6, 8 and 16 enter only the x residual, and 7, 9 and 17 only the y residual. A second
// derivative that mixes the two groups is therefore zero.
bool inX(int i) { return i == 6 || i == 8 || i == 16; }
bool inY(int i) { return i == 7 || i == 9 || i == 17; }

} // namespace

TEST(PictureCalibrationFunction, DerivativesMatchAutomaticDifferentiation)
{
    std::mt19937_64 rng(109);
    for (int k = 0; k < 200; ++k) {
        PictureCalibrationFunctionV2 f = randomTerm(rng);
        const Reference r = reference(f);
        double v = 0.0;
        f.addValue(v);
        ASSERT_NEAR(v, r.value, 1e-12 * (1.0 + r.value)) << k;
        Tz_Linalg::SVec<double> g(N);
        f.addGrad(g);
        Tz_Linalg::SMat<double> h(N);
        f.addHessian(h);
        // The tolerances grow with the largest reference entry, since rounding errors in small
        // entries come from terms of that size. The added 1 keeps them from shrinking to nothing.
        const double gs = 1.0 + r.grad.cwiseAbs().maxCoeff();
        const double hs = 1.0 + r.hessian.cwiseAbs().maxCoeff();
        for (int i = 0; i < N; ++i) {
            ASSERT_NEAR(g[std::size_t(i)], r.grad[i], 1e-9 * gs) << k << " " << i;
            for (int j = 0; j < N; ++j)
                ASSERT_NEAR(h(std::size_t(i), std::size_t(j)), r.hessian(i, j), 1e-9 * hs) << k << " " << i << "," << j;
        }
    }
}

TEST(PictureCalibrationFunction, EntriesOutsideTheModelAreNotTouched)
{
    std::mt19937_64 rng(7);
    PictureCalibrationFunctionV2 f = randomTerm(rng);
    // The vector and matrix are longer than the 18 parameters and filled with 7, so an entry that
    // was skipped can be told from one that was written.
    Tz_Linalg::SVec<double> g(25, 7.0);
    Tz_Linalg::SMat<double> h(25, 7.0);
    f.addGrad(g);
    f.addHessian(h);
    for (std::size_t i = 0; i < 25; ++i) {
        const bool used = i <= 12 || i == 16 || i == 17;
        EXPECT_EQ(g[i] == 7.0, !used) << i;
        for (std::size_t j = 0; j < 25; ++j) {
            const bool crossBlock = (inX(int(i)) && inY(int(j))) || (inY(int(i)) && inX(int(j)));
            // Entries that the model does use are not checked here, for example (6, 8). Mixed ones
            // such as (6, 9) must keep the 7 exactly.
            if (!used || !(j <= 12 || j == 16 || j == 17) || crossBlock) {
                ASSERT_EQ(h(i, j), 7.0) << i << "," << j;
            }
        }
    }
    // Parameters 13 to 15 change nothing.
    PictureCalibrationFunctionV2 f2 = f;
    f2.params[13] = 5.0;
    f2.params[14] = -3.0;
    f2.params[15] = 2.0;
    double v1 = 0.0, v2 = 0.0;
    f.addValue(v1);
    f2.addValue(v2);
    EXPECT_EQ(v1, v2);
    Tz_Linalg::SMat<double> h1(N), h2(N);
    f.addHessian(h1);
    f2.addHessian(h2);
    EXPECT_TRUE(h1.eigen() == h2.eigen());
}

TEST(PictureCalibrationFunction, SpecialParameterSets)
{
    PictureCalibrationFunctionV2 f;
    EXPECT_EQ(f.params[6], 1.0);
    EXPECT_EQ(f.params[7], 1.0);
    EXPECT_EQ(f.params[0], 0.0);
    f.enableTilt(true);
    f.enableDistortion(true);
    f.setCameraPoint(0.3, -0.7, 2.5);
    f.setPicturePoint(0.1, 0.2);
    // With zero coefficients the enabled distortion and tilt reduce to factors of 1, leaving X / Z
    // minus the measured point: 0.12 - 0.1 and -0.28 - 0.2.
    const auto r = f.residuals();
    EXPECT_DOUBLE_EQ(r[0], 0.3 / 2.5 - 0.1);
    EXPECT_DOUBLE_EQ(r[1], -0.7 / 2.5 - 0.2);

    // Distortion off: k1 to k3 change nothing at all; tilt off: p16, p17 change nothing.
    std::mt19937_64 rng(11);
    PictureCalibrationFunctionV2 a = randomTerm(rng);
    a.enableDistortion(false);
    a.enableTilt(false);
    PictureCalibrationFunctionV2 b = a;
    b.params[10] = 3.0;
    b.params[11] = -2.0;
    b.params[12] = 9.0;
    b.params[16] = 0.7;
    b.params[17] = -0.4;
    EXPECT_EQ(a.residuals(), b.residuals());
    Tz_Linalg::SVec<double> ga(N), gb(N);
    a.addGrad(ga);
    b.addGrad(gb);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(ga[i], gb[i]) << i;

    // setX copies 18 of 25 values.
    PictureCalibrationFunctionV2 s;
    Tz_Linalg::SVec<double> x(25);
    for (std::size_t i = 0; i < 25; ++i)
        x[i] = double(i) + 0.5;
    s.setX(x);
    for (std::size_t i = 0; i < N; ++i)
        EXPECT_EQ(s.params[i], double(i) + 0.5);
}

TEST(PictureCalibrationFunction, DistortionFactorBounds)
{
    // A huge argument drives the arctangent to pi / 2, so the bound is 1 + 1.5707963 / 3.1415,
    // slightly above 1.5.
    EXPECT_DOUBLE_EQ(distortionAtan(1.0, 1e300, 0.0, 0.0), 1.500014746711729);
    EXPECT_DOUBLE_EQ(distortionAtan(1.0, -1e300, 0.0, 0.0), 0.49998525328827104);
    EXPECT_EQ(distortionAtan(0.7, 0.0, 0.0, 0.0), 1.0);
    // The first argument is the squared radius: 0.2 * 0.5, 0.1 * 0.25 and 0.4 * 0.125 give the
    // three summands.
    EXPECT_DOUBLE_EQ(distortionAtan(0.5, 0.2, 0.1, 0.4), 1.0 + std::atan(0.1 + 0.025 + 0.05) / 3.1415);
}

TEST(PictureCalibrationFunction, WithoutDistortionAndTiltItIsOpenCVsPinhole)
{
    std::mt19937_64 rng(23);
    for (int k = 0; k < 50; ++k) {
        PictureCalibrationFunctionV2 f = randomTerm(rng);
        f.enableDistortion(false);
        f.enableTilt(false);
        // With a measured point of zero the residual is the projected position itself.
        f.setPicturePoint(0.0, 0.0);
        const auto& p = f.params;
        const cv::Matx33d rx(1, 0, 0, 0, std::cos(p[3]), -std::sin(p[3]), 0, std::sin(p[3]), std::cos(p[3]));
        const cv::Matx33d ry(std::cos(p[4]), 0, std::sin(p[4]), 0, 1, 0, -std::sin(p[4]), 0, std::cos(p[4]));
        const cv::Matx33d rz(std::cos(p[5]), -std::sin(p[5]), 0, std::sin(p[5]), std::cos(p[5]), 0, 0, 0, 1);
        cv::Mat rvec;
        cv::Rodrigues(cv::Mat(rz * ry * rx), rvec);
        // (u - p[8]) / p[6] written as a camera matrix: focal length 1 / p[6] and principal point
        // -p[8] / p[6].
        const cv::Matx33d K(1 / p[6], 0, -p[8] / p[6], 0, 1 / p[7], -p[9] / p[7], 0, 0, 1);
        std::vector<cv::Point2d> out;
        cv::projectPoints(std::vector<cv::Point3d>{{f.cameraPoint[0], f.cameraPoint[1], f.cameraPoint[2]}}, rvec,
                          cv::Mat(cv::Vec3d(p[0], p[1], p[2])), cv::Mat(K), cv::noArray(), out);
        const auto r = f.residuals();
        ASSERT_NEAR(r[0], out[0].x, 1e-12);
        ASSERT_NEAR(r[1], out[0].y, 1e-12);
    }
}

TEST(PictureCalibrationFunction, APointAtTheCameraPlaneStopsTheMinimiserWithoutSuccess)
{
    std::mt19937_64 rng(5);
    std::vector<PictureCalibrationFunctionV2> terms;
    for (int k = 0; k < 8; ++k)
        terms.push_back(randomTerm(rng));
    // All terms share one parameter set, as one minimisation vector stands for all of them.
    for (auto& t : terms)
        t.params = terms[0].params;
    terms[3].setCameraPoint(0.2, 0.1, -terms[0].params[2]);  // zc = 0 at rotations of zero
    // The sum receives the addresses of the vector's elements, so the vector must not grow from
    // here on.
    SumFunction sum;
    for (auto& t : terms) {
        t.params[3] = t.params[4] = t.params[5] = 0.0;
        sum.addFunction(&t);
    }
    UnconstrainedMinimizer m;
    m.setMaxIter(100);
    Tz_Linalg::SVec<double> x = paramsOf(terms[0]);
    EXPECT_EQ(m.minimize(sum, x), MINPACK_NOT_FINITE);
    // The failed run must still leave usable numbers in x, not the infinities of the division by
    // zc.
    for (std::size_t i = 0; i < N; ++i)
        EXPECT_TRUE(std::isfinite(x[i])) << i;
}
