// The panoramic camera accessory's imaging-library stand-in.
//
// BM_ImvexColorize: a 2000 x 4000 grid coloured from 8 pictures of 800 x 600 (decoding
// included). Counters: "rate" (cells per second), "ratio" (multiples of the recording rate of
// 976,562.5 points per second; target 5, goal 20), "remap_rate" (cells per second of
// cv::remap of one picture to the grid's size, the yardstick of a bare resampling).
// BM_ImvexDecode: the 8 TIFFs through decodeImage against cv::imdecode of the same bytes;
// "ratio" is imdecode's time over decodeImage's (target 0.9).
#include "MainRoadSupport.h"

#include "host/imvex/Decode.h"
#include "host/imvex/Imvex.h"
#include "synthetic/OrvixImages.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROWS = 2000, COLS = 4000, IMAGES = 8;

// Three groups of four numbers: a rotation of k eighths of a turn about the third axis, with 0 in
// the last place of each group. For k = 2 the angle is a quarter turn, giving about {0, 1, 0, 0,
// -1, 0, 0, 0, 0, 0, 1, 0}.
std::array<double, 12> pose(int k)
{
    const double t = 2.0 * std::numbers::pi * k / IMAGES, c = std::cos(t), s = std::sin(t);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
}

// The static is filled by the first call and shared by both benchmarks, which call it before their
// loops, so rendering and encoding stay out of the timings.
const std::vector<std::string>& pictures()
{
    static const std::vector<std::string> bytes = [] {
        std::vector<std::string> out;
        for (int k = 0; k < IMAGES; ++k) {
            const std::vector<char> b = kelvo::test::writeOrvixImage(kelvo::test::renderOrvixImage(pose(k), 0.0, 800, 600),
                                                                     kelvo::test::OrvixImageForm::Rgb);
            out.emplace_back(b.begin(), b.end());
        }
        return out;
    }();
    return bytes;
}

// A point at distance 3. Elevation runs from +60 degrees in row 0 to -60 in row 1999, both ends
// included; azimuth divides by COLS, so the last column stops one step short of column 0 instead
// of repeating it.
double3 direction(int col, int row)
{
    const double az = 2.0 * std::numbers::pi * col / COLS;
    const double el = (60.0 - 120.0 * row / (ROWS - 1)) * std::numbers::pi / 180.0;
    return {3.0 * std::cos(el) * std::cos(az), 3.0 * std::cos(el) * std::sin(az), 3.0 * std::sin(el)};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ImvexColorize(benchmark::State& state)
{
    const std::vector<std::string>& bytes = pictures();
    std::vector<double3> points(size_t{ROWS} * COLS);
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c)
            points[size_t(r) * COLS + size_t(c)] = direction(c, r);
    double spent = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // An image holds only a plain pointer to its stream, so this vector must outlive
        // colorizeScan. The unique_ptr keeps each stream's address fixed while the vector grows.
        // Streams and input are built anew each iteration because reading uses up the one and the
        // move the other.
        std::vector<std::unique_ptr<std::istringstream>> streams;
        Imvex::Coloring::Input in;
        in.geometry.columns = COLS;
        in.geometry.rows = ROWS;
        // x is the column and y the row, matching the row-major order in which points was filled.
        in.pointSampler = [&points](int2 c) { return points[size_t(c.y) * COLS + size_t(c.x)]; };
        in.calibrationMode = 1;
        in.calibrations = {"{\"yawOffset\": 0}"};
        for (int k = 0; k < IMAGES; ++k) {
            streams.push_back(std::make_unique<std::istringstream>(bytes[size_t(k)]));
            Imvex::Coloring::Image image;
            image.name = kelvo::test::orvixImageName(k);
            image.stream = streams.back().get();
            image.pose = pose(k);
            in.images.push_back(image);
        }
        // The clock starts once the input is complete, so copying the picture bytes into streams
        // is not counted.
        const auto t0 = Clock::now();
        const Imvex::Coloring::Output out = Imvex::Coloring::colorizeScan(std::move(in), nullptr);
        const double t = seconds(Clock::now() - t0);
        benchmark::DoNotOptimize(out.image.pixels.data());
        state.SetIterationTime(t);
        spent += t;
        ++runs;
    }
    const double cells = double(ROWS) * COLS * double(runs);
    // The yardstick: one picture resampled to the grid's size.
    const cv::Mat one = host::imvex::decodeImage(std::vector<char>(bytes[0].begin(), bytes[0].end())).bgr;
    cv::Mat mapX(ROWS, COLS, CV_32FC1), mapY(ROWS, COLS, CV_32FC1), resampled;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            // Dividing by COLS keeps the source position inside the picture: with 800 columns,
            // column 2000 reads 399.5 and the last one, 3999, about 798.8, short of the edge at
            // 799.
            mapX.at<float>(r, c) = float(c) * float(one.cols - 1) / COLS;
            mapY.at<float>(r, c) = float(r) * float(one.rows - 1) / ROWS;
        }
    // A single pass after the loop, which also includes allocating resampled, still empty here.
    const auto t0 = Clock::now();
    cv::remap(one, resampled, mapX, mapY, cv::INTER_LINEAR);
    const double remap = seconds(Clock::now() - t0);
    state.counters["rate"] = cells / spent;
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    // For example, 8,000,000 cells in one second give a ratio of 8.192.
    state.counters["ratio"] = cells / spent / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["remap_rate"] = double(ROWS) * COLS / remap;
}
BENCHMARK(BM_ImvexColorize)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ImvexDecode(benchmark::State& state)
{
    std::vector<std::vector<char>> bytes;
    for (const std::string& b : pictures())
        bytes.emplace_back(b.begin(), b.end());
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& b : bytes)
            benchmark::DoNotOptimize(host::imvex::decodeImage(b).bgr.data);
        const double t = seconds(Clock::now() - t0);
        ours += t;
        state.SetIterationTime(t);
        // The iteration's time is already set; the pause keeps the OpenCV pass out of the
        // framework's own clocks as well.
        state.PauseTiming();
        t0 = Clock::now();
        // The Mat is a one-row header over the existing bytes, not a copy. Its constructor takes a
        // non-const pointer, hence the cast; imdecode only reads them.
        for (const auto& b : bytes)
            benchmark::DoNotOptimize(cv::imdecode(cv::Mat(1, int(b.size()), CV_8UC1, const_cast<char*>(b.data())),
                                                  cv::IMREAD_COLOR)
                                         .data);
        theirs += seconds(Clock::now() - t0);
        state.ResumeTiming();
    }
    double total = 0.0;
    for (const auto& b : bytes)
        total += double(b.size());
    // Megabytes of encoded TIFF per second, not of decoded pixels.
    state.counters["rate"] = total * double(state.iterations()) / ours / 1e6;
    state.counters["baseline"] = total * double(state.iterations()) / theirs / 1e6;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_ImvexDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
