// The camera model of scanner-camera pictures against its yardsticks, in the same run.
//
// BM_InqPositionForScanPoint/version:V: 10^6 points of the synthetic room (SceneScan's walls
// seen from its eye) x 24 pictures (8 azimuths x 3 mirror positions) of calibration version V,
// every pair asked through inqPositionForScanPoint.
//   rate      pairs per second
//   baseline  pairs per second of the view-cone test alone (dot product, divide, compare) in
//             a plain loop over the same pairs
//   ratio     rate / baseline (the cone rejects most pairs before any projection)
// BM_OpenCVProject: OpenCVData::project with distortion over 10^6 camera points.
//   rate      points per second; baseline: cv::projectPoints of the same points; ratio.
#include "MainRoadSupport.h"

#include "color/KelvoPicture.h"
#include "support/KelvoPictureFixture.h"
#include "synthetic/SceneScan.h"

#include <opencv2/calib3d.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kr_1_1::Vec3d;

constexpr uint64_t FULL_POINTS = 1000000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Room points in scanner coordinates with their distances, on a grid of directions.
void roomPoints(uint64_t n, std::vector<Vec3d<double>>& points, std::vector<double>& distances)
{
    // Makes about twice as many columns as rows, since azimuth spans a full turn and elevation
    // less than half of one. For n = 1,000,000 this gives 1,414 columns and 708 rows, or 1,001,112
    // cells, and the loops stop once n points exist. n must be at least 1, or the row count
    // divides by zero.
    const int cols = static_cast<int>(std::sqrt(static_cast<double>(n) * 2.0));
    const int rows = static_cast<int>((n + cols - 1) / cols);
    for (int r = 0; r < rows && points.size() < n; ++r)
        for (int c = 0; c < cols && points.size() < n; ++c) {
            const double phi = 2.0 * std::numbers::pi * c / cols;
            // Takes the middle of each row, so the elevations stay strictly inside -1.2 to 1.2.
            const double theta = -1.2 + 2.4 * (r + 0.5) / rows;
            const double d = Tz::testsupport::sceneDistance(phi, theta);
            // y is negated, so growing phi turns clockwise seen from +z: phi = pi/2 lies on the
            // negative y axis. The vector's length is exactly d, and the cone test relies on that
            // when it divides by the stored distance.
            points.emplace_back(d * std::cos(theta) * std::cos(phi), -d * std::cos(theta) * std::sin(phi),
                                d * std::sin(theta));
            distances.push_back(d);
        }
}

// data holds plain pointers obtained from the entries of pictures, so pictures has to live as long
// as data is used. The two vectors share one order.
struct Pictures {
    explicit Pictures(int version)
    {
        for (int a = 0; a < 8; ++a)
            for (double e : {-0.6, 0.0, 0.6}) {
                kelvo::test::CameraModel m = kelvo::test::CameraModel::looking(version, a * std::numbers::pi / 4, e);
                // 0.7 rad is about 40 degrees to each side while azimuths are 45 degrees apart, so
                // neighbouring cones overlap and a point can fall into several pictures.
                m.coneHalfAngle = 0.7;
                // Non-zero lens terms and a tilt keep the model from shrinking to a plain pinhole
                // projection.
                m.distortion = {-0.1, 0.01, 1e-3, 1e-3, 0.0};
                m.atan = {0.1, 0.01, 0.001};
                m.tilt = Vec3d<double>(0.02, -0.01, 0.0);
                Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture);
                Tz::KelvoPicture* k = Tz::KelvoPicture::get(p.get());
                Tz::KelvoPictureTestAccess::prepare(*k, m);
                pictures.push_back(p);
                data.push_back(k);
            }
    }
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    std::vector<const Tz::KelvoPicture*> data;
};

void BM_InqPositionForScanPoint(benchmark::State& state)
{
    std::vector<Vec3d<double>> points;
    std::vector<double> distances;
    roomPoints(kelvo::bench::scaled(FULL_POINTS, 10000), points, distances);
    const Pictures pics(static_cast<int>(state.range(0)));
    struct Cone {
        Vec3d<double> direction;
        double cosine;
    };
    // Direction and cosine are copied out before the timing, so the baseline loop walks a small
    // flat array instead of going through the picture objects.
    std::vector<Cone> cones;
    for (const Tz::KelvoPicture* k : pics.data)
        cones.push_back({k->getCachedV6Values().viewDirection, k->getCachedV6Values().viewConeCosine});
    Clock::duration inqTime{}, coneTime{};
    uint64_t hits = 0, inCone = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        uint64_t h = 0;
        for (size_t i = 0; i < points.size(); ++i)
            for (const Tz::KelvoPicture* k : pics.data) {
                Kr_1_1::SVec2d<int> pixel;
                double weight;
                // Adding up the results gives the hit count and also keeps the calls from being
                // optimised away.
                h += k->inqPositionForScanPoint(points[i], distances[i], nullptr, &pixel, &weight, nullptr);
            }
        benchmark::DoNotOptimize(h);
        auto t1 = Clock::now();
        uint64_t c = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3d<double>& p = points[i];
            // The dot product over the distance is the cosine of the angle to the view axis, given
            // a direction of unit length. For a half-angle of 0.7 the limit is about 0.765: a
            // point 5 away with a dot product of 4 gives 0.8 and counts, one with 3.5 gives 0.7
            // and does not.
            for (const Cone& cone : cones)
                c += (cone.direction.x * p.x + cone.direction.y * p.y + cone.direction.z * p.z) / distances[i] >=
                     cone.cosine;
        }
        benchmark::DoNotOptimize(c);
        auto t2 = Clock::now();
        inqTime += t1 - t0;
        coneTime += t2 - t1;
        // Overwritten, not added up: each pass asks the same pairs and finds the same count, so
        // one pass is enough for the shares below.
        hits = h;
        inCone = c;
    }
    const double pairs = static_cast<double>(state.iterations()) * static_cast<double>(points.size()) *
                         static_cast<double>(pics.data.size());
    const double rate = pairs / seconds(inqTime), baseline = pairs / seconds(coneTime);
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["points"] = static_cast<double>(points.size());
    // pairs covers all iterations while hits covers one pass, hence the division by the iteration
    // count. With 24 million pairs per pass, 1.2 million hits give 0.05.
    state.counters["hit_share"] = static_cast<double>(hits) / (pairs / static_cast<double>(state.iterations()));
    state.counters["cone_share"] = static_cast<double>(inCone) / (pairs / static_cast<double>(state.iterations()));
    state.counters["scale"] = kelvo::bench::scale();
}

void BM_OpenCVProject(benchmark::State& state)
{
    const size_t n = kelvo::bench::scaled(FULL_POINTS, 10000);
    cv::Mat k = (cv::Mat_<double>(3, 3) << 1400.5, 0, 960.25, 0, 1390.75, 540.5, 0, 0, 1);
    cv::Mat dist = (cv::Mat_<double>(5, 1) << -0.12, 0.03, 1.5e-3, -0.8e-3, -0.004);
    // Built from the same matrix and coefficients that cv::projectPoints gets, so both sides
    // compute the same model.
    const Tz::KelvoPicture::OpenCVData d(k, dist);
    std::mt19937_64 rng(5);
    // xy draws slopes, not coordinates. Multiplying by the depth keeps x/z within 0.6 at any
    // distance: slope 0.3 at depth 10 gives x = 3. Depths start at 0.5, so the perspective
    // division never meets zero.
    std::uniform_real_distribution<double> xy(-0.6, 0.6), z(0.5, 20.0);
    std::vector<cv::Point3d> points(n);
    std::vector<Vec3d<double>> in(n), out(n);
    for (size_t i = 0; i < n; ++i) {
        const double zz = z(rng);
        points[i] = cv::Point3d(xy(rng) * zz, xy(rng) * zz, zz);
        in[i] = Vec3d<double>(points[i].x, points[i].y, points[i].z);
    }
    // Serves as both rotation and translation vector. Zero means no rotation and no shift, so
    // OpenCV takes the points as camera coordinates, as project does.
    const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
    std::vector<cv::Point2d> ref;
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (size_t i = 0; i < n; ++i)
            d.project(in[i], out[i], true);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        cv::projectPoints(points, zero, zero, k, dist, ref);
        benchmark::DoNotOptimize(ref.data());
        auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(n);
    const double rate = total / seconds(ours), baseline = total / seconds(theirs);
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["points"] = static_cast<double>(n);
    state.counters["scale"] = kelvo::bench::scale();
}

} // namespace

// Both sides run inside the measured loop, so the time the library prints is their sum. The speed
// of each side is in the counters, which come from separate clock readings.
BENCHMARK(BM_InqPositionForScanPoint)->ArgName("version")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVProject)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
