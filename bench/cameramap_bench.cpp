// The earlier camera's window qualification and point-of-interest search against OpenCV
// yardsticks in the same run, on the synthetic room (3600 x 1500 cells, one picture).
//
// BM_QualifyCandidate/N: qualifyCorrCand over the candidates of the true pose with N x N
// windows.
//   rate      candidates per second
//   baseline  candidates per second of cv::matchTemplate (TM_SQDIFF) of one N x N window in a
//             2N x 2N image per candidate
//   ratio     rate / baseline
// BM_FindScanPoi: findScanPoi over the whole scan (painting 20 x 20 tiles and their corner
// searches).
//   rate      searches per second; baseline: 400 corner searches on tiles painted before;
//   ratio.
#include "cameracalib/ColorMapping.h"
#include "synthetic/EarlierCameraRoom.h"

#include "host/model/Selections.h"

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Probe : Tz::ColorMapping {
    Probe() : ColorMapping(false) {}
    using ColorMapping::findCorrCand;
    using ColorMapping::findScanPoi;
    using ColorMapping::paintCellImage;
    using ColorMapping::qualifyCorrCand;
};

kelvo::test::EarlierCameraRoom& room()
{
    static const std::unique_ptr<kelvo::test::EarlierCameraRoom> r = [] {
        kelvo::test::EarlierCameraRoomOptions o;
        o.pictures = 1;
        return std::make_unique<kelvo::test::EarlierCameraRoom>(o);
    }();
    return *r;
}

void attach(Probe& p)
{
    auto& r = room();
    p.ptSetObject = r.object;
    p.scanSelection = Kr_1_1::SmartPtr<Tz::RectSelection>(
        new Tz::RectSelection(r.interf.get(), 0, 0, int(r.scan->sizeCols()), int(r.scan->sizeRows())));
}

void BM_QualifyCandidate(benchmark::State& state)
{
    const int n = int(state.range(0));
    auto& r = room();
    Probe p;
    attach(p);
    p.imageSize = n;
    p.mappedCoords.assign(std::size_t(n), std::vector<Kr_1_1::SVec2d<double>>(std::size_t(n)));
    p.findScanPoi();
    p.picture = r.pictures[0];
    double tx, ty, tz, phi, theta, alpha;
    r.truth[0].getExternalParameters(tx, ty, tz, phi, theta, alpha);
    p.findCorrCand(0, r.truth[0], phi);
    const std::size_t count = p.corrCand.size();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 2047.0f);
    cv::Mat image(2 * n, 2 * n, CV_32FC1), window(n, n, CV_32FC1), out;
    for (int y = 0; y < 2 * n; ++y)
        for (int x = 0; x < 2 * n; ++x)
            image.at<float>(y, x) = u(rng);
    image(cv::Rect(n / 3, n / 2, n, n)).copyTo(window);
    double mine = 0.0, base = 0.0;
    for (auto _ : state) {
        std::vector<Tz::ColorMapping::PointPair> pairs;
        std::vector<Kr_1_1::SVec2d<int>> shifts;
        const auto t0 = Clock::now();
        p.qualifyCorrCand(pairs, shifts, r.truth[0], 0, nullptr);
        const auto t1 = Clock::now();
        for (std::size_t k = 0; k < count; ++k)
            cv::matchTemplate(image, window, out, cv::TM_SQDIFF);
        const auto t2 = Clock::now();
        mine += seconds(t1 - t0);
        base += seconds(t2 - t1);
        benchmark::DoNotOptimize(pairs.data());
    }
    const double rate = double(count) * double(state.iterations()) / mine;
    const double baseline = double(count) * double(state.iterations()) / base;
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["candidates"] = double(count);
}

void BM_FindScanPoi(benchmark::State& state)
{
    Probe p;
    attach(p);
    const int tw = int(p.scanSelection->sizeCols()) / 20, th = int(p.scanSelection->sizeRows()) / 20;
    std::vector<cv::Mat> tiles;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) {
            cv::Mat t(th, tw, CV_32FC1);
            p.paintCellImage(t, Kr_1_1::SVec2d<int>(i * tw, j * th));
            tiles.push_back(t);
        }
    double mine = 0.0, base = 0.0;
    std::vector<cv::Point2f> corners;
    for (auto _ : state) {
        p.pois.clear();
        const auto t0 = Clock::now();
        p.findScanPoi();
        const auto t1 = Clock::now();
        for (const cv::Mat& t : tiles)
            cv::goodFeaturesToTrack(t, corners, 10, 2.220446049250313e-16, 30.0, cv::noArray(), 3, false, 0.04);
        const auto t2 = Clock::now();
        mine += seconds(t1 - t0);
        base += seconds(t2 - t1);
    }
    const double rate = double(state.iterations()) / mine;
    const double baseline = double(state.iterations()) / base;
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["pois"] = double(p.pois.size());
}

} // namespace

BENCHMARK(BM_QualifyCandidate)->ArgName("N")->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindScanPoi)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
