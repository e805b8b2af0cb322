// Recalibrating the points of a loaded scan, each beside its baseline in the same run
// (counters "rate", "baseline", "ratio" = rate / baseline, as bench/check_ratios.py reads them):
//
//   BM_AdjustScanPtsToNewCalib/threads:1  points/s of the column pass on one thread against
//       getRawDistance + getCartPointFromRowColAndRawDistance over the same cells;
//   BM_AdjustScanPtsToNewCalib/threads:8  points/s on eight threads against one;
//   BM_DistanceCalibrationVisitor         points/s of the visitor's run against
//       convertReal2Raw + convertRaw2Real + getCartPointFromRowColAndDistance per point;
//   BM_NonCompensatedIntensity            points/s against getReflWithRevertedSignalLossCompensation.
//
// The scan is the synthetic angular scan (calibration version 5) of 1,000 x 2,000 Cartesian
// points at BENCH_SCALE=full (MainRoadSupport.h), each side divided by the root of the scale.
//
//   bench_recalib --benchmark_format=json | bench/check_ratios.py
#include "MainRoadSupport.h"

#include "support/CalibrationScans.h"
#include "support/DistanceRecords.h"

#include "core/Points.h"
#include "scan/calibration/DistanceCalibrationVisitor.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kr_1_1::SmartPtr;
using Pt = Tz::Scan2DataBase::ScanPt;

// Times library recalibration calls against hand-written loops over the same cells, all on one
// lazily built scene. The scene fixes the scan, its calibration and a row-major snapshot of its
// points; the loops read that snapshot, while the library calls work on the scan itself. Each
// iteration runs both sides back to back and gives their summed seconds to the framework as manual
// time, so the speeds are found in the counters and not in the reported time. Sums passed to
// DoNotOptimize keep the hand-written loops from being dropped.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Scene {
    Scene()
    {
        // The root goes into both dimensions, so the cell count follows the scale itself: at scale
        // 0.25 side is 0.5 and each half gets 500 x 500 instead of 1000 x 1000. Neither number
        // falls below 16.
        const double side = std::sqrt(kelvo::bench::scale());
        const int rowsPerHalf = std::max(16, static_cast<int>(1000 * side));
        const int columnsPerHalf = std::max(16, static_cast<int>(1000 * side));
        // The distances repeat over 1500 steps from 2.00 to 16.99, so neighbouring cells differ:
        // row 1, column 2 gives 33 and thus 2.33.
        scan = Tz::testsupport::calibratedScan<Tz::Scan2DataXYZ>(
            rowsPerHalf, columnsPerHalf, [](int r, int c) { return 2.0 + 0.01 * ((r * 7 + c * 13) % 1500); });
        kelvo::test::DistanceValues v;
        v.calibFlags = 1;
        v.intensityReference = 10.0;
        v.deltaDist = {{0, 0}, {5, 0.002}, {10, 0.001}, {20, 0.004}};
        SmartPtr<Tz::Scan2DataDistCalib> d(new Tz::Scan2DataDistCalib);
        d->adjustParamTo(SmartPtr<const Tz::ScannerParam>(kelvo::test::phaseShiftRecord(v).get()));
        scan.scan->setDistCalib(d);
        d->prepareForCalibration(false);
        calib = scan.scan->getCalib();
        // Row-major order is what the baselines index by, r * cols + c; with 2000 columns, row 2,
        // column 3 is entry 4003. Swapping the loops would pair cells with the wrong points.
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < cols(); ++c)
                points.push_back(scan.scan->getScanPt(r, c));
    }
    int rows() const { return scan.rows(); }
    int cols() const { return scan.cols(); }
    double cells() const { return static_cast<double>(rows()) * cols(); }
    Tz::testsupport::CalibratedScan<Tz::Scan2DataXYZ> scan;
    SmartPtr<Tz::Scan2DataCalib> calib;
    std::vector<Pt> points;
};

// The static is built on the first call, which each benchmark makes ahead of its timed loop, so
// the build is not measured. All benchmarks then share this one mutable scan.
Scene& scene()
{
    static Scene s;
    return s;
}

void report(benchmark::State& state, double rate, double baseline);

void report(benchmark::State& state, double rate, double baseline)
{
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    // A zero baseline yields ratio 0 instead of a division by zero.
    state.counters["ratio"] = baseline > 0.0 ? rate / baseline : 0.0;
    state.counters["scale"] = kelvo::bench::scale();
}

// The per-cell work of the column pass without the store: raw distance, then the point.
double cellBaseline(const Scene& s)
{
    const auto start = Clock::now();
    double sink = 0.0;
    // Columns are the outer loop, to visit cells in the order of a column pass; in the row-major
    // snapshot each inner step therefore jumps a whole row ahead.
    for (int c = 0; c < s.cols(); ++c)
        for (int r = 0; r < s.rows(); ++r) {
            const Pt& p = s.points[static_cast<size_t>(r * s.cols() + c)];
            const double raw = s.calib->getRawDistance(r, c, p.position());
            Kr_1_1::Vec3d<float> out;
            s.calib->getCartPointFromRowColAndRawDistance(r, c, raw, out);
            sink += out.x;
        }
    benchmark::DoNotOptimize(sink);
    return s.cells() / seconds(Clock::now() - start);
}

// Returns cells per second, or 0.0 when the recalibration reports an error, which callers must
// test for. The arena caps the parallelism at the given number of threads, the calling one
// included. The previous calibration handed in is the one taken from the scan itself, so no second
// one is needed.
double columnPass(const Scene& s, int threads)
{
    tbb::task_arena arena(threads);
    const SmartPtr<const Tz::Scan2DataCalib> previous(s.calib.get());
    // The clock starts after the arena and the pointer are made, leaving their setup out of the
    // rate.
    const auto start = Clock::now();
    int result = 0;
    arena.execute([&] { result = s.scan.scan->adjustScanPtsToNewCalib(previous); });
    if (result != 0)
        return 0.0;
    return s.cells() / seconds(Clock::now() - start);
}

// Rates over all iterations: points over the summed time of each side.
struct Rates {
    // Despite the rates passed to add, ours and theirs hold summed seconds.
    double ours = 0.0, theirs = 0.0, points = 0.0;
    // Turns each rate back into seconds before summing, so that slow iterations weigh by the time
    // they took. Two passes of 2 million points at 4 and 1 million per second take 0.5 + 2 s,
    // which gives 1.6 million per second and not the mean of 2.5. The guards keep a zero rate from
    // dividing.
    void add(double points_, double oursRate, double theirsRate)
    {
        points += points_;
        ours += oursRate > 0.0 ? points_ / oursRate : 0.0;
        theirs += theirsRate > 0.0 ? points_ / theirsRate : 0.0;
    }
    // The leading :: is needed because this member hides the free function of the same name.
    void report(benchmark::State& state) const
    {
        ::report(state, ours > 0.0 ? points / ours : 0.0, theirs > 0.0 ? points / theirs : 0.0);
    }
};

void BM_AdjustScanPtsToNewCalib(benchmark::State& state)
{
    Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    // Threads started and the points touched once before anything is timed.
    columnPass(s, threads);
    columnPass(s, 1);
    Rates rates;
    bool failed = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double rate = columnPass(s, threads);
        // One thread is measured against the bare per-cell loop, more threads against the same
        // pass on one thread, so the second ratio is a speed-up.
        const double baseline = threads == 1 ? cellBaseline(s) : columnPass(s, 1);
        // The failure is remembered and raised after the loop, so one failed pass marks the whole
        // benchmark.
        failed = failed || rate == 0.0;
        rates.add(s.cells(), rate, baseline);
        state.SetIterationTime(seconds(Clock::now() - start));
    }
    if (failed)
        state.SkipWithError("adjustScanPtsToNewCalib failed");
    rates.report(state);
}
BENCHMARK(BM_AdjustScanPtsToNewCalib)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Unlike the column pass, this keeps no totals: rate and baseline are overwritten in each
// iteration, so the counters show the last one.
void BM_DistanceCalibrationVisitor(benchmark::State& state)
{
    Scene& s = scene();
    const SmartPtr<Tz::Scan2DataDistCalib> d = s.scan.scan->getDistCalib();
    double rate = 0.0, baseline = 0.0;
    for (auto _ : state) {
        // The visitor is made before the clock starts, and takes the same distance calibration for
        // both of its calibration arguments.
        Tz::DistanceCalibrationVisitor v(SmartPtr<Tz::Scan2DataBase>(s.scan.scan.get()), d, d);
        auto start = Clock::now();
        s.scan.scan->runVisitor(v, 16);
        const double visitorSeconds = seconds(Clock::now() - start);
        rate = s.cells() / visitorSeconds;

        start = Clock::now();
        double sink = 0.0;
        for (int r = 0; r < s.rows(); ++r)
            for (int c = 0; c < s.cols(); ++c) {
                const Pt& p = s.points[static_cast<size_t>(r * s.cols() + c)];
                // The distance is worked out in double from the float coordinates, then paired
                // with the reflection. The two conversions below work on this pair in turn, and
                // its first member places the point.
                Tz::Scan2DataDistCalib::DistGrey pair(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z),
                                                      Tz::scanPtReflection(p.color));
                d->convertReal2Raw(pair, r, c, 0.1);
                d->convertRaw2Real(pair, r, c, 0.1);
                Kr_1_1::Vec3d<float> out;
                s.calib->getCartPointFromRowColAndDistance(r, c, pair.first, out);
                // Both members of the pair enter the sum, so neither half of the conversion can be
                // optimised away.
                sink += out.x + pair.second;
            }
        benchmark::DoNotOptimize(sink);
        const double baselineSeconds = seconds(Clock::now() - start);
        baseline = s.cells() / baselineSeconds;
        state.SetIterationTime(visitorSeconds + baselineSeconds);
    }
    report(state, rate, baseline);
}
BENCHMARK(BM_DistanceCalibrationVisitor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NonCompensatedIntensity(benchmark::State& state)
{
    Scene& s = scene();
    const SmartPtr<Tz::Scan2DataDistCalib> d = s.scan.scan->getDistCalib();
    // Works on a copy because the reflectances are overwritten below; the snapshot shared with the
    // other benchmarks stays as it was.
    std::vector<Pt> points = s.points;
    // Raw reflectances cycle through 500 to 1999: point 1499 gets 1999 and point 1500 starts again
    // at 500.
    for (size_t i = 0; i < points.size(); ++i)
        points[i].color.setRawReflectance(static_cast<uint16_t>(500 + i % 1500));
    double rate = 0.0, baseline = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        // Both loops add to this one sum, so the single DoNotOptimize after the second keeps both
        // alive.
        long sink = 0;
        for (const Pt& p : points)
            sink += s.scan.scan->getNonCompensatedIntensity(p);
        const double ours = seconds(Clock::now() - start);
        start = Clock::now();
        for (const Pt& p : points) {
            // The baseline has to derive the distance itself, inside its timed loop, since it
            // starts from the same points as the call it is compared with.
            const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            sink += d->getReflWithRevertedSignalLossCompensation(distance, p.color.rawReflectance());
        }
        const double theirs = seconds(Clock::now() - start);
        benchmark::DoNotOptimize(sink);
        rate = static_cast<double>(points.size()) / ours;
        baseline = static_cast<double>(points.size()) / theirs;
        state.SetIterationTime(ours + theirs);
    }
    report(state, rate, baseline);
}
BENCHMARK(BM_NonCompensatedIntensity)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
