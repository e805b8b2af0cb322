// The filters' reflection getter of scans (the host's getReflOperation entry) against a plain
// loop applying scanPtReflection to the same points of a Cartesian store, every other point
// coloured, timed in alternating batches in the same run (counters "rate", "baseline",
// "ratio" = rate / baseline, as bench/check_ratios.py reads them).
//
//   bench_ops --benchmark_format=json | bench/check_ratios.py
#include "MainRoadSupport.h"

#include "core/Points.h"
#include "plugin/KelvoDataOps.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <numbers>

namespace {

using Clock = std::chrono::steady_clock;

// The store is filled once before timing. Each iteration then walks it in 64-row batches, getter
// first and plain loop second, and adds each share to its own total. The counters come from these
// totals, not from the framework's timer, which spans both loops.
void BM_ReflectionGetter(benchmark::State& state)
{
    const int cols = 2000;
    // Ten million points over 2000 columns are 5000 rows. The division drops a remainder, so later
    // counts use rows * cols, not the requested size.
    const int rows = static_cast<int>(kelvo::bench::scaled(10'000'000, 100'000) / cols);
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan(new Tz::Scan2DataXYZ);
    scan->validateData();
    scan->setScannerParam(host::scanner::RecordBuilder::v6()
                              .size(rows, cols)
                              .rowAngles(-1.2, 1.2)
                              .colAngles(0.0, 2.0 * std::numbers::pi)
                              .build());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Tz::Scan2DataBase::ScanPt p(Kr_1_1::Vec3d<float>(1.0f, float(r), float(c)));
            // cols is even, so this parity is that of c: odd columns get a colour and even columns
            // a raw reflectance of 0 to 4095. Row 1, column 2 stores 9.
            if ((r * cols + c) % 2)
                p.color = {static_cast<unsigned char>(c), static_cast<unsigned char>(r), 30, 1};
            else
                p.color.setRawReflectance(static_cast<uint16_t>((r * 7 + c) % 4096));
            scan->setScanPt(r, c, p);
        }
    const auto getter = KelvoDataOps::Filtering::reflectionGetter(scan.get());
    Clock::duration getterTime{}, plainTime{};
    int64_t sink = 0, points = 0;
    for (auto _ : state) {
        for (int r = 0; r < rows; r += 64) {
            // The last batch may be short: 5000 rows make 78 batches of 64 and one of 8.
            const int end = std::min(rows, r + 64);
            const auto t0 = Clock::now();
            int64_t a = 0;
            for (int row = r; row < end; ++row)
                for (int col = 0; col < cols; ++col)
                    a += getter->getReflection(scan->getScanPtRef(row, col));
            const auto t1 = Clock::now();
            int64_t b = 0;
            for (int row = r; row < end; ++row)
                for (int col = 0; col < cols; ++col)
                    b += Tz::scanPtReflection(scan->getScanPtRef(row, col));
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            // Both sums cover the same points, so equal results leave sink at 0.
            sink += a - b;
            getterTime += t1 - t0;
            plainTime += t2 - t1;
        }
        points += int64_t(rows) * cols;
    }
    if (sink != 0)
        state.SkipWithError("the getter and the plain loop disagree");
    // One point count serves both rates, since both loops visit each point once per iteration; the
    // ratio is thus plainTime / getterTime.
    const double rate = double(points) / std::chrono::duration<double>(getterTime).count();
    const double baseline = double(points) / std::chrono::duration<double>(plainTime).count();
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["points"] = double(rows) * cols;
}
BENCHMARK(BM_ReflectionGetter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
