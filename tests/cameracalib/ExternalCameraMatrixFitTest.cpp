/*
 * Checks the fit of an external camera matrix, six parameters found from pairs of scanner points
 * and picture points. Pairs are made by projecting random points with a known pose, so the fit can
 * be measured against the truth. The element's derivatives are compared with automatic
 * differentiation and its projection with the host's camera class; a noisy fit is compared with
 * OpenCV. A point list is applied first, then fitted, then read out; the fit state is -1 before a
 * fit, 0 after a failed one and 1 after success. Random generators have fixed seeds, so a failure
 * repeats.
 */
#include "cameracalib/ExternalCameraMatrixFit.h"

#include "host/numerics/CameraProjection.h"

#include <opencv2/calib3d.hpp>
#include <unsupported/Eigen/AutoDiff>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace Tz;

namespace {

using Pairs = std::vector<ExternalCameraMatrixFit::PointPair>;

// The order is that of the fit: 0 to 2 are offsets added after the first two rotations, 3 to 5 are
// the angles. elementValue below shows the part each one plays.
struct Pose {
    double p[6];
};

CameraProjection projectionOf(const Pose& pose, const CPInternalParameters& in = {})
{
    return CameraProjection(in, pose.p[0], pose.p[1], pose.p[2], pose.p[3], pose.p[4], pose.p[5]);
}

// n scanner points in front of the camera of pose, with their exact picture points.
Pairs makePairs(const Pose& pose, int n, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const CameraProjection cam = projectionOf(pose);
    // Holds the scanner-to-camera matrix; its inverse is built in back, because the points are
    // chosen in camera coordinates and needed in scanner ones.
    Kr_1_1::Mat4d<double> inv = cam.getCameraMatrix();
    // Camera to scanner: the transpose of the rotation, -R^T t.
    Kr_1_1::Mat4d<double> back = Kr_1_1::Mat4d<double>::identity();
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            back(r, c) = inv(c, r);
    const Kr_1_1::Vec3d<double> t = inv.getTranslation();
    // Uses the rows of back, so it has to run after the loop that transposes the rotation.
    for (std::size_t r = 0; r < 3; ++r)
        back(r, 3) = -(back(r, 0) * t.x + back(r, 1) * t.y + back(r, 2) * t.z);
    Pairs pairs;
    for (int i = 0; i < n; ++i) {
        // The depth lies between 1 and 5, so it cannot come near zero. The sideways range grows
        // with it: at depth 5 x and y reach ±2, at depth 1 ±0.4, which keeps x/z and y/z within
        // ±0.4.
        const double depth = 3.0 + 2.0 * u(rng);
        const Kr_1_1::Vec3d<double> c(0.4 * depth * u(rng), 0.4 * depth * u(rng), depth);
        const Kr_1_1::Vec3d<double> s = back.transformPoint(c);
        Kr_1_1::SVec2d<double> uv;
        EXPECT_TRUE(cam.project3dTo2d({s.x, s.y, s.z}, uv));
        pairs.push_back({{s.x, s.y, s.z}, uv});
    }
    return pairs;
}

const Pose truth{{0.3, -0.1, 0.2, 0.8, 0.25, -0.15}};

} // namespace

TEST(ExternalCameraMatrix, FromAStartNearTheTruthTheFitFindsThePose)
{
    std::mt19937_64 rng(110);
    ExternalCameraMatrixFit fit;
    fit.applyPointList(makePairs(truth, 40, rng));
    // Only the angles are moved, by 0.05 each: 0.8 becomes 0.85, 0.25 becomes 0.3 and -0.15
    // becomes -0.1. The offsets start at their true values.
    Pose start = truth;
    for (int k = 3; k < 6; ++k)
        start.p[k] += 0.05;
    const CameraProjection s = projectionOf(start);
    EXPECT_EQ(fit.fit(&s), 1);
    double g[6];
    EXPECT_EQ(fit.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]), 1);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(g[k], truth.p[k], 1e-9) << k;
    // The pairs are exact, so at the true pose nothing but rounding is left of the squared
    // residuals.
    EXPECT_LT(fit.getFitValue(), 1e-18);

    CameraProjection target;
    EXPECT_EQ(fit.calculateCameraMatrix(target), 1);
    double t[6];
    target.getExternalParameters(t[0], t[1], t[2], t[3], t[4], t[5]);
    // Exact equality holds because the target keeps the six numbers themselves; angles recovered
    // from a matrix would differ by rounding.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(t[k], g[k]);
}

TEST(ExternalCameraMatrix, WithoutAStartTheFourRunsFindAPoseBehind)
{
    std::mt19937_64 rng(4);
    Pose behind = truth;
    behind.p[3] = 3.3;  // looking the other way: only the later starts lie near it
    ExternalCameraMatrixFit fit;
    fit.applyPointList(makePairs(behind, 40, rng));
    EXPECT_EQ(fit.fit(nullptr), 1);
    double g[6];
    fit.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]);
    const CameraProjection found(CPInternalParameters(), g[0], g[1], g[2], g[3], g[4], g[5]);
    // Projections are compared and not parameters, since different angles can describe one pose:
    // 3.3 and 3.3 - 2π are the same turn. The generator has moved on, so these 20 points were not
    // part of the fit.
    for (const auto& [p3, p2] : makePairs(behind, 20, rng)) {
        Kr_1_1::SVec2d<double> uv;
        found.project3dTo2d(p3, uv);
        EXPECT_NEAR(uv.x, p2.x, 1e-9);
        EXPECT_NEAR(uv.y, p2.y, 1e-9);
    }

    // Points on the scanner's z axis do not depend on phi: every run ends the same way (here
    // at a depth of 0), and the first, phi = 0, is kept.
    Pairs axis;
    // With x = y = 0 both h1 and h2 of the model are 0, so the angle with index 3 drops out of it.
    for (int i = 0; i < 8; ++i)
        axis.push_back({{0.0, 0.0, 1.0 + i}, {0.5, 0.5}});
    ExternalCameraMatrixFit tie;
    tie.applyPointList(axis);
    EXPECT_EQ(tie.fit(nullptr), 0);
    EXPECT_EQ(tie.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]), 0);
    // g still held the angle found for the pose behind, so the 0 shows that parameters are written
    // in state 0 too. In state -1 they are not, as the next test checks.
    EXPECT_EQ(g[3], 0.0);
}

TEST(ExternalCameraMatrix, StatesAndTooFewPairs)
{
    std::mt19937_64 rng(8);
    ExternalCameraMatrixFit fit;
    // The nines are marks: they show whether an unfitted object leaves its output arguments alone.
    double g[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(fit.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]), -1);
    EXPECT_EQ(g[0], 9.0);

    // Five pairs: state 0, and a target keeps what it had.
    fit.applyPointList(makePairs(truth, 5, rng));
    CameraProjection target(CPInternalParameters(0.1, 0.2, 3.0, 4.0), 1, 2, 3, 0.4, 0.5, 0.6);
    // No call to fit came before. The state goes from -1 to 0 here, so calculateCameraMatrix tries
    // the fit by itself when there is none yet.
    EXPECT_EQ(fit.calculateCameraMatrix(target), 0);
    double t[6];
    target.getExternalParameters(t[0], t[1], t[2], t[3], t[4], t[5]);
    EXPECT_EQ(t[0], 1.0);
    EXPECT_EQ(t[5], 0.6);
    EXPECT_EQ(target.getInternalParameters(), CPInternalParameters(0.1, 0.2, 3.0, 4.0));
    EXPECT_EQ(fit.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]), 0);
    EXPECT_EQ(fit.removeOutliers(2.0), 0);

    // A new point list makes the fit unfitted again.
    fit.applyPointList(makePairs(truth, 12, rng));
    EXPECT_EQ(fit.getFittedParameters(g[0], g[1], g[2], g[3], g[4], g[5]), -1);
    EXPECT_EQ(fit.getNumElements(), 12u);

    // A copy owns elements of its own.
    const CameraProjection s = projectionOf(truth);
    EXPECT_EQ(fit.fit(&s), 1);
    ExternalCameraMatrixFit copy(fit);
    ASSERT_EQ(copy.getNumElements(), fit.getNumElements());
    // The elements are held by pointer. Shared ones would let a change made through one fit reach
    // the other.
    for (std::size_t i = 0; i < copy.getNumElements(); ++i)
        EXPECT_NE(copy.getElements()[i], fit.getElements()[i]);
    EXPECT_EQ(copy.getFitState(), 1);

    // Too few new pairs after a fit: the earlier parameters are not written either.
    fit.applyPointList(makePairs(truth, 3, rng));
    CameraProjection untouched(CPInternalParameters(0.1, 0.2, 3.0, 4.0), 1, 2, 3, 0.4, 0.5, 0.6);
    EXPECT_EQ(fit.calculateCameraMatrix(untouched), 0);
    untouched.getExternalParameters(t[0], t[1], t[2], t[3], t[4], t[5]);
    EXPECT_EQ(t[3], 0.4);
}

TEST(ExternalCameraMatrix, OutlierWalk)
{
    std::mt19937_64 rng(12);
    const CameraProjection s = projectionOf(truth);
    struct Case {
        int n, outlierAt, expectedRemoved;
    };
    // Eleven with one gross outlier: one removed, then ten remain. Ten: at most one. Thirty
    // with the outlier last: removing the last element ends the walk.
    for (const Case c : {Case{11, 4, 1}, Case{10, 2, 1}, Case{30, 29, 1}, Case{12, -1, 0}}) {
        Pairs pairs = makePairs(truth, c.n, rng);
        if (c.outlierAt >= 0)
            pairs[std::size_t(c.outlierAt)].second.x += 0.3;
        ExternalCameraMatrixFit fit;
        fit.applyPointList(pairs);
        // The fit includes the spoiled pair, so removeOutliers has to find it from a pose which
        // that pair has already pulled on.
        fit.fit(&s);
        double before[6], after[6];
        const int state = fit.getFittedParameters(before[0], before[1], before[2], before[3], before[4], before[5]);
        const double value = fit.getFitValue();
        EXPECT_EQ(fit.removeOutliers(2.0), c.expectedRemoved) << c.n;
        EXPECT_EQ(fit.getNumElements(), std::size_t(c.n - c.expectedRemoved));
        // Removing outliers does not fit again: state, parameters and fit value stay those of the
        // larger list until fit is called anew.
        EXPECT_EQ(fit.getFittedParameters(after[0], after[1], after[2], after[3], after[4], after[5]), state);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(after[k], before[k]);
        EXPECT_EQ(fit.getFitValue(), value);
        if (c.outlierAt >= 0) {
            // The spoiled pair is recognised by its u coordinate. Elements store it unchanged, so
            // exact comparison is enough to show that this pair has gone.
            for (const auto* e : fit.getElements())
                EXPECT_NE(e->getP2d().x, pairs[std::size_t(c.outlierAt)].second.x);
        }
    }
}

namespace {

using AD = Eigen::AutoDiffScalar<Eigen::Matrix<double, 6, 1>>;
using AD2 = Eigen::AutoDiffScalar<Eigen::Matrix<AD, 6, 1>>;

// The squared picture distance of one pair, written out independently of the element class. The
// using declarations let one body serve plain doubles and Eigen's types, whose own cos and sin are
// found by argument lookup.
template <class T>
T elementValue(const T* x, const Kr_1_1::SVec3d<double>& p, const Kr_1_1::SVec2d<double>& m, const CPInternalParameters& in)
{
    using std::cos;
    using std::sin;
    const T h1 = p.x * cos(x[3]) + p.y * sin(x[3]);
    const T h2 = -p.x * sin(x[3]) + p.y * cos(x[3]);
    const T a = h2 + x[1];
    const T b = -h1 * sin(x[4]) + p.z * cos(x[4]) + x[2];
    // d is the depth that both picture coordinates are divided by, so the model has no value where
    // it is 0.
    const T d = h1 * cos(x[4]) + p.z * sin(x[4]) + x[0];
    const T xc = a * cos(x[5]) - b * sin(x[5]);
    const T yc = a * sin(x[5]) + b * cos(x[5]);
    const T ru = in.c_u + in.f_u * xc / d - m.x;
    const T rv = in.c_v + in.f_v * yc / d - m.y;
    return ru * ru + rv * rv;
}

} // namespace

TEST(ExternalCameraMatrix, ElementDerivativesMatchAutomaticDifferentiation)
{
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The values differ between u and v, so mixing up the two axes would show.
    const CPInternalParameters in(0.45, 0.55, 1.2, 0.8);
    for (int k = 0; k < 200; ++k) {
        ExternalCameraMatrixElement e;
        // x lies between 1 and 3 while the parameters below stay within ±0.3. Even in the worst
        // case the depth is about 0.66 · 0.955 - 0.296 - 0.3 = 0.03, so it stays positive.
        const Kr_1_1::SVec3d<double> p(2.0 + u(rng), u(rng), u(rng));
        const Kr_1_1::SVec2d<double> m(0.5 + 0.2 * u(rng), 0.5 + 0.2 * u(rng));
        e.setP3d(p);
        e.setP2d(m);
        e.setInternalCameraMatrix(in);
        double x[6] = {0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng)};
        e.setExternalCameraMatrix(x[0], x[1], x[2], x[3], x[4], x[5]);
        AD2 ax[6];
        for (int i = 0; i < 6; ++i) {
            // Seeds the outer level: the derivative of x[i] by itself is 1 and by the others 0,
            // and these constants have zero derivatives of their own. The inner seed is set by
            // AD(x[i], 6, i).
            Eigen::Matrix<AD, 6, 1> d;
            for (int j = 0; j < 6; ++j)
                d[j] = AD(i == j ? 1.0 : 0.0, Eigen::Matrix<double, 6, 1>::Zero());
            ax[i] = AD2(AD(x[i], 6, i), d);
        }
        const AD2 v = elementValue(ax, p, m, in);
        double value = 0.0;
        // The add methods sum onto what the target holds, as a fit over many elements needs, so
        // value has to start at 0.
        e.addValue(value);
        Tz_Linalg::SVec<double> g(6);
        e.addGrad(g);
        Tz_Linalg::SMat<double> h(6);
        e.addHessian(h);
        ASSERT_NEAR(value, v.value().value(), 1e-14);
        const Eigen::Matrix<double, 6, 1> rg = v.value().derivatives();
        for (std::size_t i = 0; i < 6; ++i) {
            // The bound grows with the largest derivative, since rounding errors do so too; the 1
            // keeps it from shrinking to nothing when all are small.
            ASSERT_NEAR(g[i], rg[Eigen::Index(i)], 1e-10 * (1 + rg.cwiseAbs().maxCoeff())) << k << " " << i;
            // Entry i of the outer derivatives is the first derivative by x[i]; its own
            // derivatives are row i of the Hessian.
            const Eigen::Matrix<double, 6, 1> row = v.derivatives()[Eigen::Index(i)].derivatives();
            for (std::size_t j = 0; j < 6; ++j)
                ASSERT_NEAR(h(i, j), row[Eigen::Index(j)], 1e-9 * (1 + row.cwiseAbs().maxCoeff())) << k << " " << i << j;
        }
    }
}

TEST(ExternalCameraMatrix, HostProjectionIsTheElementModel)
{
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const CPInternalParameters in(0.4, 0.6, 1.1, 0.9);
    const CameraProjection cam(in, 0.2, -0.3, 0.1, 1.0, -0.2, 0.3);
    ExternalCameraMatrixElement e;
    e.setInternalCameraMatrix(in);
    e.setExternalCameraMatrix(0.2, -0.3, 0.1, 1.0, -0.2, 0.3);
    for (int i = 0; i < 10000; ++i) {
        const Kr_1_1::SVec3d<double> p(5 * u(rng), 5 * u(rng), 5 * u(rng));
        e.setP3d(p);
        Kr_1_1::SVec2d<double> uv(0, 0);
        // The points fill a cube around the scanner, so some cannot be projected by this camera.
        // They are skipped, because there is no picture point to compare.
        if (!cam.project3dTo2d(p, uv))
            continue;
        const Kr_1_1::SVec2d<double> m = e.project();
        // Points of small depth land far out in the picture, so the allowed difference grows with
        // the coordinate.
        ASSERT_NEAR(uv.x, m.x, 1e-13 * (1 + std::fabs(m.x)));
        ASSERT_NEAR(uv.y, m.y, 1e-13 * (1 + std::fabs(m.y)));
    }
}

TEST(ExternalCameraMatrix, AgreesWithOpenCVsPoseOnNoisyPairs)
{
    std::mt19937_64 rng(77);
    std::normal_distribution<double> noise(0.0, 1e-4);
    Pairs pairs = makePairs(truth, 40, rng);
    for (auto& pr : pairs) {
        pr.second.x += noise(rng);
        pr.second.y += noise(rng);
    }
    const CPInternalParameters in;
    ExternalCameraMatrixFit fit;
    fit.applyPointList(pairs);
    const CameraProjection s = projectionOf(truth);
    ASSERT_EQ(fit.fit(&s), 1);
    CameraProjection found;
    fit.calculateCameraMatrix(found);

    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    for (const auto& [p3, p2] : pairs) {
        obj.emplace_back(p3.x, p3.y, p3.z);
        img.emplace_back(p2.x, p2.y);
    }
    // The camera matrix is given row by row, focal values on the diagonal and the centre in the
    // last column.
    const cv::Matx33d K(in.f_u, 0, in.c_u, 0, in.f_v, in.c_v, 0, 0, 1);
    const Kr_1_1::Mat4d<double> m = s.getCameraMatrix();
    cv::Matx33d r0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r0(i, j) = m(std::size_t(i), std::size_t(j));
    cv::Mat rvec, tvec = (cv::Mat_<double>(3, 1) << m(0, 3), m(1, 3), m(2, 3));
    // OpenCV takes the rotation as a vector, so the 3x3 part is converted first. Together with
    // tvec it describes the same start pose that the fit was given.
    cv::Rodrigues(cv::Mat(r0), rvec);
    // The true makes OpenCV start from rvec and tvec instead of finding a start of its own. Both
    // methods then minimise the squared picture distance from the same pose and should reach the
    // same minimum.
    ASSERT_TRUE(cv::solvePnP(obj, img, cv::Mat(K), cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE));
    std::vector<cv::Point2d> cvProjected;
    cv::projectPoints(obj, rvec, tvec, cv::Mat(K), cv::noArray(), cvProjected);
    for (std::size_t i = 0; i < obj.size(); ++i) {
        Kr_1_1::SVec2d<double> uv;
        found.project3dTo2d({obj[i].x, obj[i].y, obj[i].z}, uv);
        // The two results use different parameters, so they are compared by where they put the
        // points. The bound of 1e-6 is a hundredth of the noise.
        EXPECT_NEAR(uv.x, cvProjected[i].x, 1e-6);
        EXPECT_NEAR(uv.y, cvProjected[i].y, 1e-6);
    }
}
