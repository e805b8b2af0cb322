// Point stores and statistics against the plain loops they stand for, timed in alternating
// batches in the same run (counter "ratio": store time / baseline time):
// - RoundedSetAdd: 10^7 reflectance values (0..2047) added to a rounded statistics set
//   against incrementing a flat counter array with the same keys.
// At the target resolution of 10,144 x 4,268 points:
// - Clear<Store>: clear of each store against memset of the same bytes;
// - XYZGetScanPt: getScanPt (row, column) over all points against reading the same 18-byte
//   records from a std::vector;
// - RGetScanPt: the compact store's getScanPt (row, column) without a calibration against a
//   bare loop computing the same point from the stored distance and the linear angles.
#include "scan/stats/StatisticValLimits.h"
#include "scan/stores/Scan2DataOptMem.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataR2.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/testkit/RecordBuilder.h"

#include <cstring>
#include <memory>
#include <numbers>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Items is the number of points handled over all iterations, so both nanosecond counters are per
// point. A ratio under 1 means the store took less time than its baseline. The baseline must have
// been timed at least once, since it is the divisor.
void report(benchmark::State& state, Clock::duration subject, Clock::duration baseline, double items)
{
    state.counters["ratio"] = static_cast<double>(subject.count()) / static_cast<double>(baseline.count());
    state.counters["subject_ns"] = std::chrono::duration<double, std::nano>(subject).count() / items;
    state.counters["baseline_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / items;
}

void RoundedSetAdd(benchmark::State& state)
{
    // N must be a multiple of BATCH, because the inner loops run to start + BATCH without
    // clipping. Here that gives 100 batches, the last covering 9,900,000 to 9,999,999.
    constexpr size_t N = 10'000'000;
    constexpr size_t BATCH = 100'000;
    std::vector<double> values(N);
    // A fixed seed gives the same key sequence on every run, so results can be compared between
    // runs.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> refl(0, 2047);
    for (double& v : values)
        v = refl(rng);
    Clock::duration setTime{}, flatTime{};
    for (auto _ : state) {
        // Set and counters start empty in each iteration, and both are constructed outside the
        // timed spans.
        Tz::StatisticValLimitsSetRounded<double> set(0, 0, 0, 0, 1.0);
        std::vector<int32_t> flat(2048);
        for (size_t start = 0; start < N; start += BATCH) {
            const auto t0 = Clock::now();
            for (size_t i = start; i < start + BATCH; ++i)
                set.add(values[i]);
            const auto t1 = Clock::now();
            // The largest key, 2047.0, lands in the last of the 2048 slots. A wider value range
            // above needs a larger array here.
            for (size_t i = start; i < start + BATCH; ++i)
                ++flat[static_cast<size_t>(std::floor(values[i] / 1.0))];
            // Placed before t2 so the increments cannot be dropped or moved out of the timed span.
            benchmark::DoNotOptimize(flat.data());
            const auto t2 = Clock::now();
            setTime += t1 - t0;
            flatTime += t2 - t1;
        }
        benchmark::DoNotOptimize(set.count);
    }
    report(state, setTime, flatTime, static_cast<double>(state.iterations()) * N);
}
// The time the library prints covers both sides and the setup within an iteration; only the
// counters separate store from baseline.
BENCHMARK(RoundedSetAdd)->Unit(benchmark::kMillisecond);

// 43,294,592 points in all.
constexpr int ROWS = 10144;
constexpr int COLS = 4268;

template <class S>
Kr_1_1::SmartPtr<S> makeStore()
{
    Kr_1_1::SmartPtr<S> s(new S);
    s->validateData();
    s->setScannerParam(host::scanner::RecordBuilder::v6()
                           .size(ROWS, COLS)
                           .rowAngles(-1.2, 1.2)
                           .colAngles(0.0, 2.0 * std::numbers::pi)
                           .build());
    return s;
}

// recordBytes is the store's size per point. It only sizes the memset block, so a wrong value
// skews the ratio without any error.
template <class S>
void Clear(benchmark::State& state, size_t recordBytes)
{
    auto s = makeStore<S>();
    // With 10-byte records this is 432,945,920 bytes, with 18-byte records 779,302,656.
    const size_t bytes = static_cast<size_t>(ROWS) * COLS * recordBytes;
    std::unique_ptr<char[]> plain(new char[bytes]);
    // Writing the block once maps its pages before timing; otherwise the first timed memset would
    // also pay for the page faults.
    std::memset(plain.get(), 1, bytes);
    Clock::duration storeTime{}, memsetTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s->clear();
        const auto t1 = Clock::now();
        std::memset(plain.get(), 0, bytes);
        // Nothing reads the block, so without this the compiler could remove the memset.
        benchmark::DoNotOptimize(plain.get());
        const auto t2 = Clock::now();
        storeTime += t1 - t0;
        memsetTime += t2 - t1;
    }
    report(state, storeTime, memsetTime, static_cast<double>(state.iterations()) * ROWS * COLS);
}
void ClearR(benchmark::State& state) { Clear<Tz::Scan2DataR>(state, 10); }
void ClearOptMem(benchmark::State& state) { Clear<Tz::Scan2DataOptMem>(state, 10); }
void ClearR2(benchmark::State& state) { Clear<Tz::Scan2DataR2>(state, 10); }
void ClearXYZ(benchmark::State& state) { Clear<Tz::Scan2DataXYZ>(state, 18); }
BENCHMARK(ClearR)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ClearOptMem)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ClearR2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ClearXYZ)->Unit(benchmark::kMillisecond)->Iterations(5);

void XYZGetScanPt(benchmark::State& state)
{
    auto s = makeStore<Tz::Scan2DataXYZ>();
    using Pt = Tz::Scan2DataBase::ScanPt;
    std::vector<Pt> plain(static_cast<size_t>(ROWS) * COLS);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i].x = static_cast<float>(i & 1023);
    Clock::duration storeTime{}, plainTime{};
    for (auto _ : state) {
        // Bands of 64 rows keep the two timed loops close together in time. The last band starts
        // at row 10112 and is clipped to 32 rows.
        for (int r = 0; r < ROWS; r += 64) {
            const int end = std::min(ROWS, r + 64);
            const auto t0 = Clock::now();
            float a = 0.0f;
            for (int row = r; row < end; ++row)
                for (int col = 0; col < COLS; ++col)
                    a += s->getScanPt(row, col).x;
            benchmark::DoNotOptimize(a);
            const auto t1 = Clock::now();
            float b = 0.0f;
            for (int row = r; row < end; ++row)
                for (int col = 0; col < COLS; ++col) {
                    // The whole record is copied and kept alive, so the baseline pays for all its
                    // fields and not just for x.
                    Pt p = plain[static_cast<size_t>(row) * COLS + col];
                    benchmark::DoNotOptimize(p);
                    b += p.x;
                }
            benchmark::DoNotOptimize(b);
            const auto t2 = Clock::now();
            storeTime += t1 - t0;
            plainTime += t2 - t1;
        }
    }
    report(state, storeTime, plainTime, static_cast<double>(state.iterations()) * ROWS * COLS);
}
BENCHMARK(XYZGetScanPt)->Unit(benchmark::kMillisecond)->Iterations(1);

void RGetScanPt(benchmark::State& state)
{
    auto s = makeStore<Tz::Scan2DataR>();
    // Distances cycle through 1.0 to 97.0; row 7, column 95 gets 1.0 + 102 % 97 = 6.0.
    for (int row = 0; row < ROWS; row += 7)
        for (int col = 0; col < COLS; ++col)
            s->setDistance(row, col, 1.0 + (row + col) % 97);
    // These repeat the angle ranges set in makeStore and must change with them, or the baseline
    // computes different points. Row 5072 gives -1.2 + 1.2 = 0.
    const double rowStart = -1.2, rowStep = 2.4 / ROWS, colStep = 2.0 * std::numbers::pi / COLS;
    const Tz::CompactPtPages& records = s->records();
    Clock::duration storeTime{}, plainTime{};
    constexpr int STEP = 16;  // every 16th row keeps a run within a few seconds
    for (auto _ : state) {
        // A band spans 128 rows, of which 8 are visited. Since its start is a multiple of STEP,
        // the visited rows are 0, 16, 32 and so on across band borders.
        for (int r = 0; r < ROWS; r += STEP * 8) {
            const int end = std::min(ROWS, r + STEP * 8);
            const auto t0 = Clock::now();
            float a = 0.0f;
            for (int row = r; row < end; row += STEP)
                for (int col = 0; col < COLS; ++col)
                    a += s->getScanPt(row, col).x;
            benchmark::DoNotOptimize(a);
            const auto t1 = Clock::now();
            float b = 0.0f;
            for (int row = r; row < end; row += STEP)
                for (int col = 0; col < COLS; ++col) {
                    const Tz::CompactScanPt& rec = records[static_cast<uint64_t>(row) * COLS + col];
                    // A stored 250000 becomes 2.5.
                    const double d = rec.distance / 100000.0;
                    const double phi = col * colStep, theta = rowStart + rowStep * row;
                    // c is the distance projected onto the horizontal plane. For d = 2.5 at row
                    // 5072, column 1067, theta is 0 and phi a quarter turn, so the point is about
                    // (0, -2.5, 0).
                    const double c = d * std::cos(theta);
                    Tz::Scan2DataBase::ScanPt p;
                    p.x = static_cast<float>(c * std::cos(phi));
                    p.y = static_cast<float>(-c * std::sin(phi));
                    p.z = static_cast<float>(d * std::sin(theta));
                    p.color = rec.color;
                    // Only x is summed, so this keeps y, z and the color from being optimized
                    // away.
                    benchmark::DoNotOptimize(p);
                    b += p.x;
                }
            benchmark::DoNotOptimize(b);
            const auto t2 = Clock::now();
            storeTime += t1 - t0;
            plainTime += t2 - t1;
        }
    }
    // STEP divides ROWS exactly, so ROWS / STEP = 634 is the number of rows visited; with a
    // remainder it would count one too few.
    report(state, storeTime, plainTime, static_cast<double>(state.iterations()) * (ROWS / STEP) * COLS);
}
BENCHMARK(RGetScanPt)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
