// The first-load filter set on FilterScene rooms of 1,000 x 1,000, 2,000 x 2,000 and 4,000 x
// 4,000 cells (range noise 1 mm, 0.2 % isolated outliers, 0.1 % dark points, mixed-pixel
// streaks past the shelf's edges), each against a baseline measured in the same run. BENCH_SCALE
// scales the cells (bench/MainRoadSupport.h); every iteration starts from the scene's original
// points, restored untimed.
//
//   BM_FirstLoad/side:S/threads:1  FilterFirstLoad on one thread; baseline a plain loop over a
//                                  std::vector<float> of the same distances that fits, per cell,
//                                  the least-squares line through the 15 distances centred on it
//                                  along its column (zeros skipped); ratio_recording against the
//                                  recording rate; ns_per_point, precision and recall against
//                                  the scene's truth, and at the larger sides
//                                  ratio_linear = its ns per point at the smallest side / its own
//   BM_FirstLoad/side:S/threads:8  the same at 8 threads; baseline 8 x its one-thread rate (the
//                                  parallel efficiency), machine_efficiency what the plain loop
//                                  split over 8 threads of its own gives at the time
//   BM_Streak/side:S               FilterStreak alone at 8 threads (reported)
//   BM_FirstLoadVsPcl/side:S       where PCL is installed, at 1 M and 4 M cells: FilterFirstLoad at
//                                  8 and at 1 thread against pcl::StatisticalOutlierRemoval (mean_k
//                                  8, stddev multiplier 2) and pcl::RadiusOutlierRemoval (0.05 m, 2
//                                  neighbours) on one thread over the scene's non-null points
//                                  (conversion untimed), with precision and recall of all three
//                                  against the scene's truth; without PCL its label says so
//
// Counters: rate and baseline in points per second, ratio = rate / baseline; bench/check_ratios.py
// holds the targets.
#include "MainRoadSupport.h"

#include "../tests/support/FilterScene.h"

#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"

#include <benchmark/benchmark.h>

#ifdef KELVO_HAVE_PCL
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ScanPt = Tz::Scan2DataBase::ScanPt;
using Tz::testsupport::CellTruth;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The scaled side of a full side: the cells scale with BENCH_SCALE.
int side(int full) { return std::max(64, static_cast<int>(std::lround(full * std::sqrt(kelvo::bench::scale())))); }

struct Scene {
    Tz::testsupport::FilterScene scene;
    std::vector<ScanPt> original;  // row by row
    std::vector<float> columns;    // the distances column by column, for the plain loop

    explicit Scene(int n)
    {
        Tz::testsupport::FilterSceneOptions o;
        o.rows = o.cols = n;
        o.noiseSigma = 0.001;
        o.outliers = n * n / 500;
        o.darkPoints = n * n / 1000;
        o.shelfStreaks = true;
        o.seed = 17;
        scene = Tz::testsupport::makeFilterScene(o);
        original.reserve(static_cast<size_t>(n) * n);
        columns.resize(static_cast<size_t>(n) * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const ScanPt p = scene.scan->getScanPt(r, c);
                original.push_back(p);
                columns[static_cast<size_t>(c) * n + r] = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            }
    }
    int rows() const { return scene.rows; }
    int cols() const { return scene.cols; }
    double points() const { return static_cast<double>(original.size()); }
    void restore() const
    {
        size_t i = 0;
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < cols(); ++c)
                scene.scan->setScanPt(r, c, original[i++]);
    }
};

// One scene per side, made on first use and kept for the run.
const Scene& sceneOf(int n)
{
    static std::map<int, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& s = scenes[n];
    if (!s)
        s = std::make_unique<Scene>(n);
    return *s;
}

// Seconds of one first-load run on the restored scene.
double firstLoad(const Scene& s, unsigned threads)
{
    s.restore();
    const Tz::DefaultFilterSettings settings;
    Kr_1_1::SmartPtr<Tz::FilterFirstLoad> f(new Tz::FilterFirstLoad(settings, threads));
    const auto start = Clock::now();
    benchmark::DoNotOptimize(f->run(s.scene.scan));
    return since(start);
}

// Per cell, the least-squares line through the non-zero distances of the 15 cells centred on
// it along its column, at the cell; counts the cells more than 5 cm off it.
int plainLineFits(const std::vector<float>& d, int rows, int firstCol, int endCol)
{
    constexpr int HALF = 7;
    int off = 0;
    for (int c = firstCol; c < endCol; ++c) {
        const float* column = d.data() + static_cast<size_t>(c) * rows;
        for (int r = 0; r < rows; ++r) {
            float n = 0, sx = 0, sxx = 0, sd = 0, sxd = 0;
            for (int k = -HALF; k <= HALF; ++k) {
                const int rr = r + k;
                if (rr < 0 || rr >= rows)
                    continue;
                const float v = column[rr];
                if (v == 0.0f)
                    continue;
                const auto x = static_cast<float>(k);
                n += 1;
                sx += x;
                sxx += x * x;
                sd += v;
                sxd += x * v;
            }
            if (n < 2)
                continue;
            const float det = n * sxx - sx * sx;
            const float intercept = det != 0.0f ? (sxx * sd - sx * sxd) / det : sd / n;
            off += std::fabs(column[r] - intercept) > 0.05f;
        }
    }
    return off;
}

double plainSeconds(const Scene& s, int threads)
{
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    const int cols = s.cols();
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            benchmark::DoNotOptimize(plainLineFits(s.columns, s.rows(), cols * i / threads, cols * (i + 1) / threads));
        });
    for (std::thread& t : workers)
        t.join();
    return since(start);
}

void report(benchmark::State& state, double rate, double baseline)
{
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["scale"] = kelvo::bench::scale();
}

// ns per point of the one-thread run at each side, for ratio_linear.
std::map<int, double>& nsPerPoint()
{
    static std::map<int, double> m;
    return m;
}

// Precision and recall of a removal against the truth: outliers, streaks and dark points are
// what should go.
struct Quality {
    double precision = 0, recall = 0;
};

Quality quality(const Tz::testsupport::FilterScene& scene, const std::vector<bool>& removed)
{
    uint64_t positives = 0, hit = 0, taken = 0;
    for (size_t i = 0; i < scene.truth.size(); ++i) {
        const CellTruth t = scene.truth[i];
        if (t == CellTruth::Null)
            continue;
        const bool bad = t == CellTruth::Outlier || t == CellTruth::Streak || t == CellTruth::Dark;
        positives += bad;
        taken += removed[i];
        hit += bad && removed[i];
    }
    return {taken ? static_cast<double>(hit) / taken : 0.0, positives ? static_cast<double>(hit) / positives : 0.0};
}

// The cells a run on the restored scene made null.
std::vector<bool> removedByRun(const Scene& s)
{
    std::vector<bool> removed(s.original.size());
    for (int r = 0; r < s.rows(); ++r)
        for (int c = 0; c < s.cols(); ++c) {
            const size_t i = static_cast<size_t>(r) * s.cols() + c;
            removed[i] = !s.original[i].isNullPosition() && s.scene.scan->getScanPt(r, c).isNullPosition();
        }
    return removed;
}

void BM_FirstLoad(benchmark::State& state)
{
    const int n = side(static_cast<int>(state.range(0)));
    const auto threads = static_cast<unsigned>(state.range(1));
    const Scene& s = sceneOf(n);
    double seconds = 0, baseline = 0, machine = 0;
    Quality q;
    for (auto _ : state) {
        const double t = firstLoad(s, threads);
        state.SetIterationTime(t);
        seconds += t;
        q = quality(s.scene, removedByRun(s));
        if (threads == 1) {
            baseline += plainSeconds(s, 1);
        } else {
            baseline += firstLoad(s, 1);
            const double plainOne = plainSeconds(s, 1);
            machine += plainOne / (8.0 * plainSeconds(s, 8));
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double points = s.points() * iterations;
    if (threads == 1) {
        report(state, points / seconds, points / baseline);
        state.counters["baseline_recording"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
        state.counters["ratio_recording"] = points / seconds / kelvo::bench::RECORDING_POINTS_PER_SECOND;
        const double ns = seconds * 1e9 / points;
        state.counters["ns_per_point"] = ns;
        nsPerPoint()[n] = ns;
        const int smallest = side(1000);
        if (n != smallest && nsPerPoint().count(smallest))
            state.counters["ratio_linear"] = nsPerPoint()[smallest] / ns;
    } else {
        // The parallel efficiency: t1 / (8 t8).
        report(state, points / seconds, 8.0 * points / baseline);
        state.counters["machine_efficiency"] = machine / iterations;
    }
    state.counters["points"] = s.points();
    state.counters["precision"] = q.precision;
    state.counters["recall"] = q.recall;
}

void BM_Streak(benchmark::State& state)
{
    const Scene& s = sceneOf(side(static_cast<int>(state.range(0))));
    double seconds = 0;
    for (auto _ : state) {
        s.restore();
        Kr_1_1::SmartPtr<Tz::Kelvo::FilterStreak> f(
            new Tz::Kelvo::FilterStreak(Tz::Kelvo::FilterStreak::Parameters(), 8));
        const auto start = Clock::now();
        benchmark::DoNotOptimize(f->run(s.scene.scan));
        const double t = since(start);
        state.SetIterationTime(t);
        seconds += t;
    }
    report(state, s.points() * static_cast<double>(state.iterations()) / seconds,
           kelvo::bench::RECORDING_POINTS_PER_SECOND);
}

void BM_FirstLoadVsPcl(benchmark::State& state)
{
#ifndef KELVO_HAVE_PCL
    for (auto _ : state)
        state.SetIterationTime(1e-9);
    state.SetLabel("PCL baseline skipped: PCL not installed");
#else
    const Scene& s = sceneOf(side(static_cast<int>(state.range(0))));
    const Tz::testsupport::FilterScene& scene = s.scene;
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    std::vector<size_t> cellOf;  // the cell of each cloud point
    for (size_t i = 0; i < s.original.size(); ++i)
        if (!s.original[i].isNullPosition()) {
            cloud->push_back(pcl::PointXYZ(s.original[i].x, s.original[i].y, s.original[i].z));
            cellOf.push_back(i);
        }
    const auto removedCells = [&](const pcl::Indices& kept) {
        std::vector<bool> removed(s.original.size(), false);
        for (size_t c : cellOf)
            removed[c] = true;
        for (const auto k : kept)
            removed[cellOf[static_cast<size_t>(k)]] = false;
        return removed;
    };
    double fl8 = 0, fl1 = 0, sor = 0, ror = 0;
    Quality qFl, qSor, qRor;
    for (auto _ : state) {
        const double t8 = firstLoad(s, 8);
        state.SetIterationTime(t8);
        fl8 += t8;
        qFl = quality(scene, removedByRun(s));
        fl1 += firstLoad(s, 1);

        pcl::Indices kept;
        pcl::StatisticalOutlierRemoval<pcl::PointXYZ> statistical;
        statistical.setInputCloud(cloud);
        statistical.setMeanK(8);
        statistical.setStddevMulThresh(2.0);
        auto start = Clock::now();
        statistical.filter(kept);
        sor += since(start);
        qSor = quality(scene, removedCells(kept));

        pcl::RadiusOutlierRemoval<pcl::PointXYZ> radius;
        radius.setInputCloud(cloud);
        radius.setRadiusSearch(0.05);
        radius.setMinNeighborsInRadius(2);
        start = Clock::now();
        radius.filter(kept);
        ror += since(start);
        qRor = quality(scene, removedCells(kept));
    }
    const double iterations = static_cast<double>(state.iterations());
    const double cells = s.points() * iterations, points = static_cast<double>(cloud->size()) * iterations;
    // Both rates in the points each filter took in: every cell for the set, the non-null points
    // for PCL.
    report(state, cells / fl8, points / sor);
    state.counters["baseline_sor"] = points / sor;
    state.counters["ratio_sor"] = (cells / fl8) / (points / sor);
    state.counters["ratio_ror"] = (cells / fl8) / (points / ror);
    state.counters["ratio_sor_1thread"] = (cells / fl1) / (points / sor);
    state.counters["ratio_ror_1thread"] = (cells / fl1) / (points / ror);
    state.counters["precision_first_load"] = qFl.precision;
    state.counters["recall_first_load"] = qFl.recall;
    state.counters["precision_sor"] = qSor.precision;
    state.counters["recall_sor"] = qSor.recall;
    state.counters["precision_ror"] = qRor.precision;
    state.counters["recall_ror"] = qRor.recall;
#endif
}

BENCHMARK(BM_FirstLoad)
    ->ArgNames({"side", "threads"})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({4000, 1})
    ->Args({1000, 8})
    ->Args({4000, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streak)->ArgName("side")->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLoadVsPcl)->ArgName("side")->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
