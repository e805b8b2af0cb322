// The APD artifacts compensation over a loaded scan against the recording rate and against a
// plain pass over the same points, and the detection against a plain read of its images.
//
// BM_ApdApplyToScan: applyToScan of an APD scene of 2,000 rows per half x 4,000 lines (16
// million points) with six artifacts of 10 to 60 lines, made from the truth the way a raw
// load makes it; the iterations alternate the truth and its negation, so every pass does the
// same work. Counters: "rate" (scan points per second), "ratio" (multiples of 976,562.5
// points per second; target 40, goal 150), "block_ratio" (its time over a loop in the same run
// that reads and writes back the same block columns with getScanPt/setScanPt; target 4, goal
// 2) with "ratio_block" its inverse for bench/check_ratios.py, and "setup_seconds" (one
// updateCachedValues that builds the model). BENCH_SCALE=1/N divides both sizes by sqrt(N).
//
// BM_ApdDetection: the whole detection (its constructor) on an APD scene of 1,000 rows per
// half x 4,000 lines (8 million points) with sky and one sun band, against a loop in the same
// run that reads every point once through getScanPt(row, col) into two new images. Counters:
// "detection_ratio" (target 3, goal 1.5) with "ratio" its inverse for bench/check_ratios.py,
// "rss_growth_mb" (the first detection's growth of the peak resident size) and "sky_ratio"
// (the sky step's time over cv::connectedComponentsWithStats on the same no-return image).
//
// BM_ApdBlockSolve: the solve of one 64-column block of 4,000 image rows with a per-column
// artifact of 30 columns and 21 interpolation rows (630 variables) against the normal
// equations of the same linear problem in the same run (the Gram matrix assembled row by row
// with Eigen, then LDLT). Counters: "solve_ratio" (target 15, goal 5) with "ratio" its inverse
// for bench/check_ratios.py, "iterations" (of the solver), "peak_rss_mb".
//
// BM_ApdCreatorPreset: the determination's two steps, the detection and the optimisation, on
// the preset scene of 1,000 rows per half x 2,000 lines; "ratio" in multiples of the recording
// rate (976,562.5 points per second), reported only.
#include "synthetic/ApdScene.h"
#include "MainRoadSupport.h"

#include "apd/ApdArtifactsCompSetup.h"
#include "apd/ApdArtifactsDetection.h"
#include "apd/ApdArtifactsOptimization.h"
#include "apd/ApdCompensationPass.h"
#include "apd/ApdHighReflectivity.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "core/Points.h"
#include "host/testkit/RecordBuilder.h"
#include "support/ApdDetectionAccess.h"

#include <benchmark/benchmark.h>
#include <Eigen/Dense>
#include <tbb/global_control.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <complex>
#include <numbers>
#include <random>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ApdRoad {
    std::unique_ptr<kelvo::test::ApdScene> scene;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> forward, backward;
    std::vector<std::pair<int, int>> blocks;
    double setupSeconds = 0.0;

    static Tz::ApdArtifactsCompensation& of(const Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>& d)
    {
        return dynamic_cast<Tz::ApdArtifactsCompensation&>(
            *d->getCompensation(Tz::CompensationBase::APD_ARTIFACTS_COMPENSATION));
    }

    ApdRoad()
    {
        // Full sizes unless BENCH_SCALE asks for less.
        const double f = std::getenv("BENCH_SCALE") ? std::sqrt(kelvo::bench::scale()) : 1.0;
        const int rows = std::max(100, static_cast<int>(2000 * f));
        const int lines = std::max(480, static_cast<int>(4000 * f));
        kelvo::test::ApdSceneOptions o;
        o.rowsPerHalf = rows;
        o.lines = lines;
        o.noise = 0.5;
        for (int i = 0; i < 6; ++i) {
            kelvo::test::ApdSceneArtifact a;
            a.firstLine = i * lines / 6 + 20;
            a.lines = 10 * (i + 1);
            a.origin = i % 2 ? Tz::ApdArtifactOrigin::HighReflectivity : Tz::ApdArtifactOrigin::Sun;
            a.type = i % 3 ? Tz::ApdArtifactType::PerColumn : Tz::ApdArtifactType::Uniform;
            const double sign = i % 2 ? -1.0 : 1.0;
            a.rowOffsets = {{rows / 2, sign * 25.0}, {3 * rows / 2, sign * 35.0}};
            o.artifacts.push_back(a);
        }
        scene = std::make_unique<kelvo::test::ApdScene>(o);
        std::set<Tz::ApdArtifact> negated;
        for (Tz::ApdArtifact a : scene->truth) {
            for (auto& [row, m] : a.variables)
                m = -m;
            negated.insert(a);
        }
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = scene->scan->getScannerParamNonConst();
        Tz::ApdArtifact::writeArtifactsToScannerParam(record, negated);
        backward = scene->scan->installDistCalibFromParams();
        Tz::ApdArtifact::writeArtifactsToScannerParam(record, scene->truth);
        forward = scene->scan->installDistCalibFromParams();
        const auto* setup = dynamic_cast<const Tz::ApdArtifactsCompSetup*>(of(forward).getCompSetup());
        if (!setup || !of(backward).getCompSetup())
            throw std::runtime_error("the APD bench scene has no correction");
        for (const auto& b : setup->getBlocks())
            blocks.emplace_back(b->startCol, b->endCol);

        // One model build, from a compensation read from the record.
        const auto field = record->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD);
        Kr_1_1::SmartPtr<Tz::ApdArtifactsCompensation> fresh(
            new Tz::ApdArtifactsCompensation(Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift>(field.get()), forward.get()));
        const auto t0 = Clock::now();
        fresh->updateCachedValues(forward.get());
        setupSeconds = seconds(Clock::now() - t0);
    }
};

ApdRoad& road()
{
    static ApdRoad r;
    return r;
}

// Every point of the block columns of both halves read and written back.
double plainPass(Tz::Scan2DataBase& scan, const std::vector<std::pair<int, int>>& blocks, int lines)
{
    const int rows = static_cast<int>(scan.sizeRows());
    const auto t0 = Clock::now();
    for (int r = 0; r < rows; ++r)
        for (const auto& [from, to] : blocks)
            for (int x = from; x < to; ++x)
                for (const int col : {x, x + lines}) {
                    Tz::Scan2DataBase::ScanPt p = scan.getScanPt(r, col);
                    benchmark::DoNotOptimize(p);
                    scan.setScanPt(r, col, p);
                }
    return seconds(Clock::now() - t0);
}

void BM_ApdApplyToScan(benchmark::State& state)
{
    ApdRoad& road = ::road();
    Tz::Scan2DataBase& scan = *road.scene->scan;
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scanRef(&scan);
    double applied = 0.0, plain = 0.0;
    int64_t passes = 0;
    for (auto _ : state) {
        Tz::ApdArtifactsCompensation& comp = ApdRoad::of(passes % 2 ? road.backward : road.forward);
        const auto t0 = Clock::now();
        Tz::applyApdArtifactsToScan(comp, scanRef);
        const double t = seconds(Clock::now() - t0);
        if (!comp.getLastApplyReport().applied) {
            state.SkipWithError("applyToScan did not apply");
            return;
        }
        state.SetIterationTime(t);
        applied += t;
        state.PauseTiming();
        plain += plainPass(scan, road.blocks, road.scene->lines());
        state.ResumeTiming();
        ++passes;
    }
    const double points = double(scan.sizeRows()) * double(scan.sizeCols());
    const double rate = points * double(passes) / applied;
    state.counters["rate"] = rate;
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["block_ratio"] = applied / plain;
    state.counters["ratio_block"] = plain / applied;
    state.counters["baseline_block"] = points * double(passes) / plain;
    state.counters["setup_seconds"] = road.setupSeconds;
    state.counters["points"] = points;
    state.counters["blocks"] = static_cast<double>(road.blocks.size());
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM"); -1 when it cannot be read.
double statusMb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1.0;
}

// Starts the peak resident size anew from the present one (Linux: "5" to clear_refs); false
// when the kernel does not allow it.
bool resetPeakRss()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The reflectance and distance of every point into two new scan line images, as the
// detection lays them out and through the same virtual call.
[[gnu::noinline]] double plainImages(const Tz::Scan2DataBase& scan, const Tz::ColRowConverter& cv, int rows,
                                     int columns)
{
    const auto t0 = Clock::now();
    cv::Mat refl = cv::Mat::zeros(rows, columns, CV_16S), dist = cv::Mat::zeros(rows, columns, CV_32F);
    for (int y = 0; y < refl.rows; ++y) {
        auto* r = refl.ptr<int16_t>(y);
        auto* d = dist.ptr<float>(y);
        for (int x = 0; x < refl.cols; ++x) {
            const Tz::ColRowConverter::ScanHalfCoordinate h = cv.toScanHalfCoordinate({x, y});
            const Tz::Scan2DataBase::ScanPt p = scan.getScanPt(h.row, h.col);
            r[x] = static_cast<int16_t>(std::min<int>(Tz::scanPtReflection(p.color), INT16_MAX));
            d[x] = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        }
    }
    benchmark::DoNotOptimize(refl.data);
    benchmark::DoNotOptimize(dist.data);
    return seconds(Clock::now() - t0);
}

void BM_ApdDetection(benchmark::State& state)
{
    const double f = std::getenv("BENCH_SCALE") ? std::sqrt(kelvo::bench::scale()) : 1.0;
    const int rows = std::max(60, static_cast<int>(1000 * f));
    const int lines = std::max(400, static_cast<int>(4000 * f));
    kelvo::test::ApdSceneOptions o = kelvo::test::ApdScene::presetOptions(rows, lines, 1);
    o.artifacts.clear();  // the sun band alone
    o.brightTargets.clear();
    const kelvo::test::ApdScene scene(o);
    host::testkit::AppSettingsScope settings;
    const Kr_1_1::SmartPtr<const Tz::Scan2DataBase> scan(scene.scan.get());

    double detection = 0.0, plain = 0.0, rssGrowth = -1.0;
    int64_t runs = 0;
    size_t found = 0;
    std::unique_ptr<Tz::ApdArtifactsDetection> last;
    for (auto _ : state) {
        last.reset();
        const bool measure = rssGrowth < 0.0 && resetPeakRss();
        const double rss = measure ? statusMb("VmRSS") : 0.0;
        const auto t0 = Clock::now();
        last = std::make_unique<Tz::ApdArtifactsDetection>(scan, nullptr, nullptr);
        const double t = seconds(Clock::now() - t0);
        if (measure)
            rssGrowth = statusMb("VmHWM") - rss;
        state.SetIterationTime(t);
        detection += t;
        found = last->getSunArtifacts().size();
        state.PauseTiming();
        plain += plainImages(*scene.scan, scene.converter(), 2 * rows, lines);
        state.ResumeTiming();
        ++runs;
    }
    if (found != 1) {
        state.SkipWithError("the sun band was not found");
        return;
    }

    // The sky step alone against the connected components of the same no-return image.
    auto blank = Tz::ApdArtifactsDetectionTestAccess::blank();
    Tz::ApdArtifactsDetectionTestAccess::distanceImage(*blank) = last->getDistanceImage();
    cv::Mat noReturn = last->getDistanceImage() <= 0.1, labels, stats, centroids;
    double sky = 0.0, components = 0.0;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        Tz::ApdArtifactsDetectionTestAccess::detectSky(*blank);
        sky += seconds(Clock::now() - t0);
        t0 = Clock::now();
        cv::connectedComponentsWithStats(noReturn, labels, stats, centroids, 8, CV_32S);
        components += seconds(Clock::now() - t0);
    }
    const double points = 2.0 * rows * lines;
    state.counters["rate"] = points * double(runs) / detection;
    state.counters["baseline"] = points * double(runs) / plain;
    state.counters["detection_ratio"] = detection / plain;
    state.counters["ratio"] = plain / detection;
    state.counters["rss_growth_mb"] = rssGrowth;
    state.counters["sky_ratio"] = sky / components;
    state.counters["points"] = points;
}

// The high-reflectivity search on every hardware thread against the same call on one thread.
void BM_ApdHighRefl(benchmark::State& state)
{
    const double f = std::getenv("BENCH_SCALE") ? std::sqrt(kelvo::bench::scale()) : 1.0;
    const int rows = std::max(240, static_cast<int>(2000 * f));
    const int lines = std::max(800, static_cast<int>(4000 * f));
    kelvo::test::ApdSceneOptions o = kelvo::test::ApdScene::presetOptions(rows, lines, 1);
    o.brightTargets.clear();
    const int spacing = lines / 40;
    for (int k = 0; k < 40; ++k)
        o.brightTargets.push_back({k * spacing + 2, std::max(4, spacing / 2), 2 * rows - 40 - 20 * (k % 4), 8, 80.0, 30.0});
    const kelvo::test::ApdScene scene(o);
    host::testkit::AppSettingsScope settings;
    using Access = Tz::ApdArtifactsDetectionTestAccess;
    Tz::ApdArtifactsDetection detection(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(scene.scan.get()), nullptr, nullptr);

    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    double parallel = 0.0, single = 0.0;
    size_t found = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        found = Access::findHighReflTargets(detection, true).size();
        const double t = seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        parallel += t;
        state.PauseTiming();
        {
            const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(Access::findHighReflTargets(detection, true).size());
            single += seconds(Clock::now() - t1);
        }
        state.ResumeTiming();
    }
    if (found == 0) {
        state.SkipWithError("no bright target was found");
        return;
    }
    const std::vector<float>& refs = detection.getRefRefls();
    const std::vector<Tz::apd::detail::Dip> dips =
        Tz::apd::detail::findDipsBothWays(refs, detection.getSunArtifacts(), true, 4.0);
    const std::set<Tz::apd::detail::Dip> distinct(dips.begin(), dips.end());
    const double speedup = single / parallel;
    state.counters["rate"] = double(state.iterations()) / parallel;
    state.counters["baseline"] = double(state.iterations()) / single;
    state.counters["speedup"] = speedup;
    state.counters["threads"] = threads;
    // Against min(4, threads / 2); the goal is 0.75 x threads.
    state.counters["ratio"] = speedup / std::min(4.0, 0.5 * threads);
    state.counters["goal_ratio"] = speedup / (0.75 * threads);
    state.counters["duplicate_dips"] = static_cast<double>(dips.size() - distinct.size());
    state.counters["pairs"] = static_cast<double>(found);
}

// ---- the optimisation -----------------------------------------------------------------------

// A block whose solve runs when its result is collected, and is timed.
class TimedBlock : public Tz::ApdArtifactsOptimization::OptimizationArtifactBlock {
public:
    using OptimizationArtifactBlock::OptimizationArtifactBlock;
    std::future<bool> solve() override
    {
        return std::async(std::launch::deferred, [this] {
            const auto t0 = Clock::now();
            const bool ok = OptimizationArtifactBlock::solve().get();
            solveSeconds = seconds(Clock::now() - t0);
            return ok;
        });
    }
    double solveSeconds = 0.0;
};

class TimedOptimization : public Tz::ApdArtifactsOptimization {
public:
    using ApdArtifactsOptimization::ApdArtifactsOptimization;
    std::shared_ptr<TimedBlock> block;

protected:
    std::shared_ptr<ArtifactBlock> createArtifactBlock(int s, int e, const std::set<uint64_t>& i) override
    {
        block = std::make_shared<TimedBlock>(s, e, i);
        return block;
    }
};

// The normal equations of the block's problem: row r's residuals are j (S_r[j] + sum_k
// ((1 - w) p_L[k] + w p_U[k]) E_k[j]) for j < N / 2, E_k the impulse spectrum of column k.
[[gnu::noinline]] double normalEquations(const cv::Mat& image, int start, int width, int first, int columns,
                                         const std::vector<int>& rows, Eigen::VectorXd& x)
{
    const auto t0 = Clock::now();
    const int h = width / 2, n = static_cast<int>(rows.size()) * columns;
    Eigen::MatrixXd e(2 * h, columns);
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < columns; ++k) {
            const std::complex<double> v =
                std::polar(double(j) / width, -2.0 * std::numbers::pi * j * (first - start + k) / width);
            e(j, k) = v.real();
            e(h + j, k) = v.imag();
        }
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(n, n), a(2 * h, 2 * columns);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n), b(2 * h);
    cv::Mat row, spectrum;
    for (int y = 0; y < image.rows; ++y) {
        size_t u = 1;
        while (u + 1 < rows.size() && rows[u] <= y)
            ++u;
        const double w = double(y - rows[u - 1]) / double(rows[u] - rows[u - 1]);
        image(cv::Rect(start, y, width, 1)).convertTo(row, CV_64F);
        cv::dft(row, spectrum, cv::DFT_COMPLEX_OUTPUT);
        for (int j = 0; j < h; ++j) {
            const cv::Vec2d s = spectrum.at<cv::Vec2d>(0, j);
            b[j] = -double(j) * s[0] / width;
            b[h + j] = -double(j) * s[1] / width;
        }
        a.leftCols(columns) = (1.0 - w) * e;
        a.rightCols(columns) = w * e;
        const int l = static_cast<int>(u - 1) * columns;
        gram.block(l, l, 2 * columns, 2 * columns).noalias() += a.transpose() * a;
        rhs.segment(l, 2 * columns).noalias() += a.transpose() * b;
    }
    x = gram.ldlt().solve(rhs);
    return seconds(Clock::now() - t0);
}

void BM_ApdBlockSolve(benchmark::State& state)
{
    constexpr int ROWS = 4000, COLS = 256, FIRST = 100, WIDTH = 30, INTERPOLATION_ROWS = 21;
    std::vector<int> rows;
    for (int k = 0; k < INTERPOLATION_ROWS; ++k)
        rows.push_back(static_cast<int>(std::lround(k * (ROWS - 1.0) / (INTERPOLATION_ROWS - 1))));
    // Smooth rows, and offsets per column linear between the interpolation rows.
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    cv::Mat image(ROWS, COLS, CV_16S);
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLS; ++x) {
            double v = 800.0 + 150.0 * std::sin(y / 40.0) + noise(rng);
            if (x >= FIRST && x < FIRST + WIDTH)
                v += 40.0 + 10.0 * std::sin((x - FIRST) * 0.4) + 15.0 * std::cos(y / 700.0);  // a sun artifact: > 0
            image.at<int16_t>(y, x) = static_cast<int16_t>(std::lround(v));
        }
    const Tz::ApdArtifact artifact(FIRST, FIRST + WIDTH, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::PerColumn,
                                   std::set<int>(rows.begin(), rows.end()));

    double solve = 0.0, plain = 0.0, differs = 0.0;
    int iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TimedOptimization o(image, {artifact});
        state.ResumeTiming();
        if (!o.setup() || !o.block) {
            state.SkipWithError("the block did not solve");
            return;
        }
        state.SetIterationTime(o.block->solveSeconds);
        solve += o.block->solveSeconds;
        iterations = o.block->getSummary().num_successful_steps + o.block->getSummary().num_unsuccessful_steps;
        state.PauseTiming();
        Eigen::VectorXd x;
        plain += normalEquations(image, o.block->startCol, o.block->width(), FIRST, WIDTH, rows, x);
        const Tz::ApdArtifact fitted = *o.getOptimizedArtifacts().begin();
        for (size_t r = 0; r < rows.size(); ++r)
            for (int k = 0; k < WIDTH; ++k)
                differs = std::max(differs, std::abs(fitted.variables.at(rows[r])(0, k) - x[r * WIDTH + k]));
        state.ResumeTiming();
    }
    state.counters["solve_ratio"] = solve / plain;
    state.counters["ratio"] = plain / solve;
    state.counters["iterations"] = iterations;
    state.counters["max_difference"] = differs;
    state.counters["peak_rss_mb"] = statusMb("VmHWM");
}

void BM_ApdCreatorPreset(benchmark::State& state)
{
    const double f = std::getenv("BENCH_SCALE") ? std::sqrt(kelvo::bench::scale()) : 1.0;
    const int rows = std::max(120, static_cast<int>(1000 * f));
    const int lines = std::max(400, static_cast<int>(2000 * f));
    const auto scene = kelvo::test::ApdScene::preset(rows, lines, 1);
    host::testkit::AppSettingsScope settings;
    const Kr_1_1::SmartPtr<const Tz::Scan2DataBase> scan(scene->scan.get());
    double total = 0.0, detecting = 0.0;
    size_t fitted = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const Tz::ApdArtifactsDetection detection(scan, nullptr, nullptr);
        const auto result = detection.getDetectionResult();
        const auto t1 = Clock::now();
        Tz::ApdArtifactsOptimization o(result.scanlineImage, result.artifacts);
        if (!o.setup()) {
            state.SkipWithError("the preset gave no block");
            return;
        }
        fitted = o.getOptimizedArtifacts().size();
        const double t = seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        total += t;
        detecting += seconds(t1 - t0);
    }
    const double points = 2.0 * rows * lines;
    state.counters["rate"] = points * double(state.iterations()) / total;
    state.counters["ratio"] = points * double(state.iterations()) / total / 976562.5;
    state.counters["detection_share"] = detecting / total;
    state.counters["artifacts"] = static_cast<double>(fitted);
    state.counters["points"] = points;
}

} // namespace

BENCHMARK(BM_ApdBlockSolve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApdCreatorPreset)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApdHighRefl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApdApplyToScan)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApdDetection)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
