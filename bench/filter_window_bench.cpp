// The window filters on a FilterScene room of 2,000 rows x 5,000 columns (10 million points,
// range noise 1 cm, outliers and dark points), each against a baseline measured in the same run.
// BENCH_SCALE divides the columns (bench/MainRoadSupport.h).
//
//   BM_FilterDark                     FilterDarkPoints, one thread; baseline the recording rate
//   BM_FilterStray5                   FilterStray 5 x 5, one thread; baseline a plain 5 x 5 window
//                                     over a std::vector<float> of the same distances
//   BM_FilterStray5Parallel           FilterStray 5 x 5 at 8 threads; baseline 8 x its one-thread rate
//   BM_FilterStrayDirections          FilterStrayWithDirections (candidate flag off), one thread;
//                                     baseline the recording rate; direction_share = centres that
//                                     reach the direction test
//   BM_FilterStrayDirectionsParallel  the same at 8 threads; baseline 8 x its one-thread rate
//
// The parallel rows also print machine_efficiency: the plain window split over 8 threads of its
// own, the most this machine gives a job of that memory use at the time of the run.
//
// Counters: rate and baseline in points per second, ratio = rate / baseline; bench/check_ratios.py
// holds the targets. Every iteration starts from the scene's original points.
#include "MainRoadSupport.h"

#include "../tests/support/FilterScene.h"

#include "filters/WindowFilters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Tz::Kelvo::FilterBlock;
using ScanPt = Tz::Scan2DataBase::ScanPt;

struct Scene {
    Tz::testsupport::FilterScene scene;
    std::vector<ScanPt> original;
    std::vector<float> distances;  // row by row

    Scene()
    {
        Tz::testsupport::FilterSceneOptions o;
        o.rows = 2000;
        o.cols = static_cast<int>(kelvo::bench::scaled(5000, 16));
        o.noiseSigma = 0.01;
        o.outliers = o.rows * o.cols / 2000;
        o.darkPoints = o.rows * o.cols / 1000;
        o.seed = 11;
        scene = Tz::testsupport::makeFilterScene(o);
        for (int r = 0; r < o.rows; ++r)
            for (int c = 0; c < o.cols; ++c) {
                const ScanPt p = scene.scan->getScanPt(r, c);
                original.push_back(p);
                distances.push_back(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
            }
    }
    double points() const { return static_cast<double>(original.size()); }
    void restore() const
    {
        size_t i = 0;
        for (int r = 0; r < scene.rows; ++r)
            for (int c = 0; c < scene.cols; ++c)
                scene.scan->setScanPt(r, c, original[i++]);
    }
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

using Maker = std::function<Kr_1_1::SmartPtr<FilterBlock>(unsigned threads)>;

// Seconds of one run on the restored scene.
double timedRun(const Scene& s, const Maker& make, unsigned threads, FilterBlock** last = nullptr)
{
    static Kr_1_1::SmartPtr<FilterBlock> keep;
    s.restore();
    keep = make(threads);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(keep->run(s.scene.scan));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (last)
        *last = keep.get();
    return seconds;
}

void report(benchmark::State& state, double rate, double baseline)
{
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["scale"] = kelvo::bench::scale();
}

Kr_1_1::SmartPtr<FilterBlock> dark(unsigned t)
{
    Kr_1_1::SmartPtr<FilterBlock> f(new Tz::Kelvo::FilterDarkPoints(100));
    f->setThreadCount(t);
    return f;
}
Kr_1_1::SmartPtr<FilterBlock> stray5(unsigned t)
{
    return Kr_1_1::SmartPtr<FilterBlock>(new Tz::Kelvo::FilterStray(5, 0.05, 0.5, static_cast<int>(t)));
}
Kr_1_1::SmartPtr<FilterBlock> directions(unsigned t)
{
    return Kr_1_1::SmartPtr<FilterBlock>(
        new Tz::Kelvo::FilterStrayWithDirections(Tz::Kelvo::FilterStrayWithDirections::Parameters(), t));
}

// A 5 x 5 window over the distances, neighbours within 1 % of the centre's range counted: the
// least a stray test must do per point.
int naiveStray5Columns(const std::vector<float>& d, int rows, int cols, int firstCol, int endCol)
{
    int hits = 0;
    for (int c = firstCol; c < endCol; ++c)
        for (int r = 0; r < rows; ++r) {
            const float centre = d[static_cast<size_t>(r) * cols + c];
            if (centre == 0.0f)
                continue;
            int valid = 0, close = 0;
            for (int dr = -2; dr <= 2; ++dr) {
                const int rr = r + dr;
                if (rr < 0 || rr >= rows)
                    continue;
                for (int dc = -2; dc <= 2; ++dc) {
                    const int cc = c + dc;
                    if ((dr == 0 && dc == 0) || cc < 0 || cc >= cols)
                        continue;
                    ++valid;
                    const float o = d[static_cast<size_t>(rr) * cols + cc];
                    close += o != 0.0f && std::fabs(centre - o) < 0.01f * centre;
                }
            }
            hits += close < 0.5 * valid;
        }
    return hits;
}

int naiveStray5(const std::vector<float>& d, int rows, int cols) { return naiveStray5Columns(d, rows, cols, 0, cols); }

void BM_FilterDark(benchmark::State& state)
{
    const Scene& s = scene();
    double seconds = 0;
    for (auto _ : state) {
        const double t = timedRun(s, dark, 1);
        state.SetIterationTime(t);
        seconds += t;
    }
    report(state, s.points() * static_cast<double>(state.iterations()) / seconds,
           kelvo::bench::RECORDING_POINTS_PER_SECOND);
}

void BM_FilterStray5(benchmark::State& state)
{
    const Scene& s = scene();
    double seconds = 0, naive = 0;
    for (auto _ : state) {
        const double t = timedRun(s, stray5, 1);
        state.SetIterationTime(t);
        seconds += t;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(naiveStray5(s.distances, s.scene.rows, s.scene.cols));
        naive += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = s.points() * static_cast<double>(state.iterations());
    report(state, n / seconds, n / naive);
}

// The plain window on 1 and on 8 threads of its own: the efficiency this machine allows a
// perfectly parallel job of the same memory use (printed beside the filters' for comparison).
double machineEfficiency(const Scene& s)
{
    const auto timed = [&](int threads) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        const int rows = s.scene.rows, cols = s.scene.cols;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                benchmark::DoNotOptimize(naiveStray5Columns(s.distances, rows, cols, cols * i / threads,
                                                            cols * (i + 1) / threads));
            });
        for (std::thread& t : workers)
            t.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double one = timed(1);
    return one / (8.0 * timed(8));
}

void parallel(benchmark::State& state, const Maker& make)
{
    const Scene& s = scene();
    double one = 0, eight = 0, machine = 0;
    for (auto _ : state) {
        one += timedRun(s, make, 1);
        const double t = timedRun(s, make, 8);
        state.SetIterationTime(t);
        eight += t;
        machine += machineEfficiency(s);
    }
    const double n = s.points() * static_cast<double>(state.iterations());
    report(state, n / eight, 8.0 * n / one);
    state.counters["machine_efficiency"] = machine / static_cast<double>(state.iterations());
}

void BM_FilterStray5Parallel(benchmark::State& state) { parallel(state, stray5); }
void BM_FilterStrayDirectionsParallel(benchmark::State& state) { parallel(state, directions); }

void BM_FilterStrayDirections(benchmark::State& state)
{
    const Scene& s = scene();
    double seconds = 0;
    FilterBlock* last = nullptr;
    for (auto _ : state) {
        const double t = timedRun(s, directions, 1, &last);
        state.SetIterationTime(t);
        seconds += t;
    }
    report(state, s.points() * static_cast<double>(state.iterations()) / seconds,
           kelvo::bench::RECORDING_POINTS_PER_SECOND);
    const auto* f = static_cast<const Tz::Kelvo::FilterStrayWithDirections*>(last);
    if (f && f->lastRunCentresTested() > 0)
        state.counters["direction_share"] =
            static_cast<double>(f->lastRunDirectionTests()) / static_cast<double>(f->lastRunCentresTested());
}

BENCHMARK(BM_FilterDark)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterStray5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterStray5Parallel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterStrayDirections)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterStrayDirectionsParallel)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
