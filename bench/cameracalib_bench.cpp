// The least-squares terms of the camera calibration against their yardsticks, in the same run.
//
// BM_PictureCalibrationTerm: value, gradient and full Hessian of one picture calibration term
// (all 18 parameters, distortion and tilt on), over a set of terms.
//   rate      terms per second
//   baseline  terms per second of a Ceres AutoDiffCostFunction of the same two residuals,
//             evaluating residuals and their 2 x 18 Jacobian
//   ratio     rate / baseline
// BM_ExternalPoseFit: the pose fit of 40 exact pairs from a start 0.05 rad off.
//   rate      fits per second; baseline: cv::solvePnP (SOLVEPNP_ITERATIVE, extrinsic guess) of
//             the same pairs from the same start; ratio.
#include "cameracalib/ExternalCameraMatrixFit.h"
#include "cameracalib/PictureCalibrationFunctionV2.h"

#include "host/numerics/CameraProjection.h"

#include <ceres/ceres.h>
#include <opencv2/calib3d.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Works on plain doubles and on Ceres' Jet type, which carries derivatives through the same
// formulas. That is why the maths functions are called unqualified: std serves double, and
// argument lookup finds the Jet versions. Entries 13 to 15 of p are not read, so their Jacobian
// columns are zero.
struct PictureResidual {
    double X, Y, Z, m0, m1;
    template <class T>
    bool operator()(const T* p, T* r) const
    {
        using std::atan;
        using std::cos;
        using std::sin;
        using std::sqrt;
        // Sines and cosines of three angles, about x, y and z. The next three lines apply the
        // rotations in that order and then add the shift p[0..2]; with all angles zero, only the
        // shift remains.
        const T sa = sin(p[3]), ca = cos(p[3]), sb = sin(p[4]), cb = cos(p[4]), sg = sin(p[5]), cg = cos(p[5]);
        const T xc = cb * cg * X + (sa * sb * cg - ca * sg) * Y + (ca * sb * cg + sa * sg) * Z + p[0];
        const T yc = cb * sg * X + (sa * sb * sg + ca * cg) * Y + (ca * sb * sg - sa * cg) * Z + p[1];
        const T zc = -sb * X + sa * cb * Y + ca * cb * Z + p[2];
        // Perspective division, which needs zc to be non-zero. The points set up below have Z
        // between 2 and 4 and the angles are small, so zc stays positive.
        const T a = xc / zc, b = yc / zc, w = a * a + b * b;
        // Radial factor, exactly 1 on the axis where w = 0. With the parameters below and w = 0.25
        // the polynomial is about -0.0238, which gives f of about 0.9924.
        const T f = 1.0 + atan(p[10] * w + p[11] * w * w + p[12] * w * w * w) * (2.0 * 0.5 / 3.1415);
        // Tilt along one axis; p[16] = 0 leaves f * a unchanged. With p[16] = 0.01 and f * a = 0.5
        // the result is about 0.4975. The denominator must not reach zero.
        const T u = sqrt(1.0 + p[16] * p[16]) * f * a / (1.0 + p[16] * f * a);
        const T v = sqrt(1.0 + p[17] * p[17]) * f * b / (1.0 + p[17] * f * b);
        // p[8] and p[9] shift and p[6] and p[7] scale, so the last two must not be zero. The
        // measured point is subtracted after the scaling, which puts the residual in its units.
        r[0] = (u - p[8]) / p[6] - m0;
        r[1] = (v - p[9]) / p[7] - m1;
        return true;
    }
};

void BM_PictureCalibrationTerm(benchmark::State& state)
{
    const int n = 2000;
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Tz::PictureCalibrationFunctionV2> terms(n);
    std::vector<PictureResidual> residuals;
    double params[18] = {0.01, -0.02, 0.03, 0.05, -0.04, 0.02, 1.01, 0.99, 0.002, -0.003, -0.1, 0.02, -0.001,
                         0, 0, 0, 0.01, -0.02};
    Tz_Linalg::SVec<double> x(18);
    for (int i = 0; i < 18; ++i)
        x[std::size_t(i)] = params[i];
    for (auto& t : terms) {
        t.enableTilt(true);
        t.enableDistortion(true);
        t.setCameraPoint(u(rng), u(rng), 3.0 + u(rng));
        t.setPicturePoint(0.3 * u(rng), 0.3 * u(rng));
        // Copies the points back out of the term instead of drawing again, so both sides get
        // identical input.
        residuals.push_back({t.cameraPoint[0], t.cameraPoint[1], t.cameraPoint[2], t.measuredPoint[0],
                             t.measuredPoint[1]});
    }
    // Each cost function owns the PictureResidual handed to it, and the unique_ptr frees both. The
    // template numbers mean two residuals and one block of 18 parameters.
    std::vector<std::unique_ptr<ceres::CostFunction>> costs;
    for (const PictureResidual& r : residuals)
        costs.emplace_back(new ceres::AutoDiffCostFunction<PictureResidual, 2, 18>(new PictureResidual(r)));
    Tz_Linalg::SVec<double> g(18);
    Tz_Linalg::SMat<double> h(18);
    // Ceres writes the Jacobian row by row into 2 x 18 = 36 doubles. There is one parameter block,
    // so the pointer arrays hold one entry each.
    double res[2], jac[36];
    double* jacs[1] = {jac};
    const double* blocks[1] = {params};
    Clock::duration ours{}, theirs{};
    double sink = 0.0;
    int round = 0;
    for (auto _ : state) {
        // New parameters every round, as in a minimisation: nothing is reused across rounds.
        x[0] = params[0] + 1e-6 * (++round % 2);
        const auto t0 = Clock::now();
        double v = 0.0;
        for (auto& t : terms) {
            // Has to come first: the three calls after it are given no parameters and work at the
            // point set here.
            t.setX(x);
            t.addValue(v);
            t.addGrad(g);
            t.addHessian(h);
        }
        const auto t1 = Clock::now();
        for (const auto& c : costs) {
            c->Evaluate(blocks, res, jacs);
            // Reads one residual and one derivative, d r[0] / d p[5], so the evaluation has a
            // visible use.
            sink += res[0] + jac[5];
        }
        const auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(h(3, 4));
    }
    benchmark::DoNotOptimize(sink);
    const double total = double(state.iterations()) * n;
    const double rate = total / seconds(ours), baseline = total / seconds(theirs);
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
}

void BM_ExternalPoseFit(benchmark::State& state)
{
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const Tz::CameraProjection truth(Tz::CPInternalParameters(), 0.3, -0.1, 0.2, 0.8, 0.25, -0.15);
    // Differs from truth by 0.05 in each of the last three arguments and agrees in the first
    // three.
    const Tz::CameraProjection start(Tz::CPInternalParameters(), 0.3, -0.1, 0.2, 0.85, 0.3, -0.1);
    const Kr_1_1::Mat4d<double> m = truth.getCameraMatrix();
    std::vector<Tz::ExternalCameraMatrixFit::PointPair> pairs;
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    while (pairs.size() < 40) {
        const double depth = 3.0 + 2.0 * u(rng);
        // Drawn in camera coordinates, with depth from 1 to 5 and sideways offsets of at most 0.4
        // of the depth. Each point therefore lies in front of the camera and, under K below, lands
        // between 0.1 and 0.9 in the picture.
        const double c[3] = {0.4 * depth * u(rng), 0.4 * depth * u(rng), depth};
        double s[3];
        for (std::size_t r = 0; r < 3; ++r)  // camera to scanner: R^T (c - t)
            s[r] = m(0, r) * (c[0] - m(0, 3)) + m(1, r) * (c[1] - m(1, 3)) + m(2, r) * (c[2] - m(2, 3));
        Kr_1_1::SVec2d<double> uv;
        // Projects with the true camera and adds no noise, so an exact solution exists for both
        // solvers.
        truth.project3dTo2d({s[0], s[1], s[2]}, uv);
        pairs.push_back({{s[0], s[1], s[2]}, uv});
        obj.emplace_back(s[0], s[1], s[2]);
        img.emplace_back(uv.x, uv.y);
    }
    const Kr_1_1::Mat4d<double> sm = start.getCameraMatrix();
    cv::Matx33d r0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r0(i, j) = sm(std::size_t(i), std::size_t(j));
    cv::Mat rvec0;
    // solvePnP takes its rotation as an axis-angle vector, so the rotation part of the start
    // matrix is converted once, outside the timing.
    cv::Rodrigues(cv::Mat(r0), rvec0);
    const cv::Mat tvec0 = (cv::Mat_<double>(3, 1) << sm(0, 3), sm(1, 3), sm(2, 3));
    // Focal length 1 and centre 0.5. These have to match how default CPInternalParameters project,
    // or the image points would not be exact for OpenCV.
    const cv::Matx33d K(1.0, 0, 0.5, 0, 1.0, 0.5, 0, 0, 1);
    Clock::duration ours{}, theirs{};
    int accepted = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // A new fit object per iteration, inside the timing, so taking over the pairs counts as
        // part of a fit and no state carries over.
        Tz::ExternalCameraMatrixFit fit;
        fit.applyPointList(pairs);
        accepted += fit.fit(&start);
        const auto t1 = Clock::now();
        // solvePnP overwrites its guess with the solution. Without fresh clones, the second
        // iteration would start at the answer.
        cv::Mat rvec = rvec0.clone(), tvec = tvec0.clone();
        cv::solvePnP(obj, img, cv::Mat(K), cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
        const auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
        benchmark::DoNotOptimize(rvec.data);
    }
    const double total = double(state.iterations());
    const double rate = total / seconds(ours), baseline = total / seconds(theirs);
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    // Share of fits whose result counted as 1: 98 of 100 gives 0.98. A value below 1 means the
    // rate includes fits that were not accepted.
    state.counters["accepted_share"] = accepted / total;
}

} // namespace

BENCHMARK(BM_PictureCalibrationTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExternalPoseFit)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
